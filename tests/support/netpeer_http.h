// A plain HTTP/1.1 exchange with a test peer on 127.0.0.1 (the lobby server's control API and
// account endpoints): one request with "Connection: close", the whole response read (5 s
// receive time-out). Nothing else is ever addressed.
#pragma once

#include <string>

// The response body ("" when there is no response). *status, when given, gets the status
// number (0 when none came). A non-empty body goes out as application/json.
std::string netpeer_http(int port, const char *method, const std::string &path, const std::string &body = "",
                         int *status = nullptr);
