// Shared by the runtime UI's sources (model, renderer, standard menu): the allocator that
// tests can replace, and the page walk the renderer and pointer use.
#pragma once

#include <cstddef>

#include "ui/vorel_runtime_ui.h"

// calloc and free, or the test's replacements (vorel_runtime_ui_set_allocator).
void *vrui_calloc(size_t count, size_t size);
void vrui_free(void *p);
