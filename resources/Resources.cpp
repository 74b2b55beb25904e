// Anchor for the embedded resources of the strings tables; the resources register themselves.
