// Headers nearly every test program includes, precompiled once for the plain test programs (and
// natively once for each sanitizer's): GoogleTest, the standard library's common parts and the
// POSIX calls the tests make (sys/wait.h where the system has one; MinGW has none). Dear ImGui
// comes along where the program has it on its include path.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#if __has_include(<sys/wait.h>)
#include <sys/wait.h>
#endif
#include <unistd.h>

#if __has_include(<imgui.h>)
#include <imgui.h>
#endif
