// Fuzz target: the patch appliers and the image identification on arbitrary buffers. The
// first byte splits the input into a source image and a patch.
#include <stdlib.h>
#include <string.h>

#include "launcher/ips_patch.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t split = size > 1 ? (data[0] * (size - 1)) / 255 : 0;
  const uint8_t *source = data + 1;
  const uint8_t *patch = data + 1 + split;
  size_t patch_size = size - 1 - split;
  uint8_t *out = nullptr;
  size_t out_size = 0;
  int ok = rom_patch_apply(source, split, patch, patch_size, &out, &out_size);
  if (ok && (!out || out_size > ROM_PATCH_MAX_RESULT)) abort();
  if (!ok && out) abort();
  free(out);

  static LauncherModel *model = nullptr;
  if (!model) {
    model = (LauncherModel *)calloc(1, sizeof *model);
    launcher_model_init(model, nullptr, nullptr, nullptr);
  }
  lm_identify_rom(model, data, size);
  if (model->rom_verdict < 0 || model->rom_verdict > 6) abort();
  if (strnlen(model->rom_verdict_note, sizeof model->rom_verdict_note) >= sizeof model->rom_verdict_note) abort();
  return 0;
}
