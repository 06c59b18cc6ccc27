// A test host for the runtime UI menu: values by key, texts by key, and a log of the calls the
// menu makes (set, action, save, visibility), with switches to make callbacks fail.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ui/vorel_runtime_ui.h"

// Stands in for the application behind a menu: it answers the menu's callbacks from maps that a
// test fills, and records the calls that matter for order. The description it hands out carries
// its own address as the user pointer, and each static callback turns that pointer back into the
// host. A host must therefore stay in place and outlive its menus. Beside it are a builder for
// single items and an allocator that can fail on demand.
struct TestHost {
    std::map<std::string, int> values;        // get succeeds for keys present here
    std::map<std::string, std::string> texts; // get_text succeeds for keys present here
    std::map<std::string, int> disabled;      // enabled returns 0 for keys present here
    std::vector<std::string> log;             // "set key=v", "action key", "save", "visible 1"
    bool refuse_set = false;
    bool action_result = true;
    int visibility_calls = 0;

    static TestHost *of(void *user) { return static_cast<TestHost *>(user); }
    static std::string key(const VorelRuntimeUiItem *item) { return item && item->key ? item->key : ""; }

    // On a missing key the output is left untouched and only the 0 tells the menu.
    static int get(void *user, const VorelRuntimeUiItem *item, int *value)
    {
        auto it = of(user)->values.find(key(item));
        if (it == of(user)->values.end())
            return 0;
        *value = it->second;
        return 1;
    }
    // Logs before the refusal check, so a refused attempt is still visible to the test while the
    // stored value stays as it was.
    static int set(void *user, const VorelRuntimeUiItem *item, int value)
    {
        TestHost *h = of(user);
        h->log.push_back("set " + key(item) + "=" + std::to_string(value));
        if (h->refuse_set)
            return 0;
        h->values[key(item)] = value;
        return 1;
    }
    static int action(void *user, const VorelRuntimeUiItem *item)
    {
        of(user)->log.push_back("action " + key(item));
        return of(user)->action_result;
    }
    static int enabled(void *user, const VorelRuntimeUiItem *item)
    {
        // Only presence counts; the mapped number is ignored.
        return of(user)->disabled.count(key(item)) ? 0 : 1;
    }
    static void save(void *user) { of(user)->log.push_back("save"); }
    static void visibility(void *user, int open)
    {
        of(user)->visibility_calls++;
        of(user)->log.push_back("visible " + std::to_string(open));
    }
    static int get_text(void *user, const VorelRuntimeUiItem *item, char *buffer, size_t size)
    {
        auto it = of(user)->texts.find(key(item));
        if (it == of(user)->texts.end())
            return 0;
        // Cuts the text to the buffer size and terminates it.
        snprintf(buffer, size, "%s", it->second.c_str());
        return 1;
    }
    // Writes no log entry and ignores refuse_set; a text change shows in the map.
    static int set_text(void *user, const VorelRuntimeUiItem *item, const char *text)
    {
        of(user)->texts[key(item)] = text;
        return 1;
    }

    VorelRuntimeUiDesc desc(const VorelRuntimeUiItem *items, size_t count)
    {
        return VorelRuntimeUiDesc{
            .title = "Zorvan 4",
            .subtitle = "NES",
            .items = items,
            .item_count = count,
            .user = this,
            .get = get,
            .set = set,
            .action = action,
            .enabled = enabled,
            .save = save,
            .visibility = visibility,
            .get_text = get_text,
            .set_text = set_text,
            .system = "nes",
            .accept_hint = "Enter / A",
            .back_hint = "Backspace / B",
            .layout_flags = 0,
            .nav_flags = 0,
        };
    }
};

// The pointers are stored, not the characters, so key and path must outlive the item. Choices stay
// null with count 0 until a test sets them.
inline VorelRuntimeUiItem test_item(const char *key, const char *path, uint32_t kind = VOREL_RUNTIME_UI_TOGGLE,
                                    int32_t min = 0, int32_t max = 1, int32_t step = 1)
{
    VorelRuntimeUiItem item = {};
    item.key = key;
    item.section_path = path;
    item.label = key;
    item.kind = kind;
    item.min = min;
    item.max = max;
    item.step = step;
    return item;
}

// An allocator for vorel_runtime_ui_set_allocator that counts live blocks and fails the
// allocation numbered fail_at (counting from 0; -1: none).
struct CountingAlloc {
    // A fail_at of -1 never matches, since calls starts at 0 and only grows.
    static inline long live = 0, calls = 0, fail_at = -1;
    static void *alloc(size_t count, size_t size)
    {
        // The failed call is counted too, so exactly one allocation fails: after start(2) the
        // third returns null and the fourth succeeds again.
        if (calls++ == fail_at)
            return nullptr;
        void *p = calloc(count, size);
        live += p != nullptr;
        return p;
    }
    static void release(void *p)
    {
        live -= p != nullptr;
        free(p);
    }
    static void start(long fail)
    {
        // Forgets blocks still alive; call it only once everything is freed, or later releases
        // push live below 0.
        live = calls = 0;
        fail_at = fail;
    }
};
