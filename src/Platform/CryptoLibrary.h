#pragma once
// OpenSSL's libcrypto as this process uses it: started once, without the clean-up it would
// otherwise run from exit().
//
// That clean-up frees the thread-stop records of every thread that ever made a digest, and
// assumes no such thread is still running. The thread pools' threads are let go as the
// application object goes, just before main returns, and end on their own a moment later: one
// that reaches its own thread-stop while the clean-up runs frees its record a second time (a
// double free on quit), or leaves its state behind when it comes later. Without the clean-up
// every thread frees its own state as it ends, and the process returns the rest.

namespace tarvo::CryptoLibrary {

// Starts libcrypto for the process; any thread, any number of times. Every function of ours
// that calls libcrypto calls this first. It also runs before main in every program that links
// this file, so that no other library (Qt's TLS backend among them) starts libcrypto first with
// the clean-up armed.
void prepare();

} // namespace tarvo::CryptoLibrary
