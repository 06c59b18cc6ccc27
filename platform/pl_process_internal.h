// Internal to the platform layer: the part of pl_process_system_tool that differs by system.
#pragma once

#include <string>

// Sets path to where the system keeps its own tool of that (already checked) plain name
// ("/usr/bin/curl"; the system folder's "curl.exe" on Windows). 1, or 0 when unknown.
int pl_process_tool_path(const char *name, std::string &path);
