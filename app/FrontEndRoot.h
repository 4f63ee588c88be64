#pragma once
// Where the client's front end comes from: a build-time default, replaced by
// "--front-end=<address>" on the command line (ClientOptions). Only an HTTPS origin (no path,
// query or fragment) or a page of the local scheme is taken: the front end
// commands the client, so it must never be a plain-HTTP or file address.
#include <string>

// Longest address taken from the command line.
constexpr size_t kMaxFrontEndRootLength = 2048;

bool IsAcceptableFrontEndRoot(const std::string& address);
