// Keeps the platform library non-empty while its first files are written.
