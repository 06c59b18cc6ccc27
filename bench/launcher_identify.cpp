// Time to identify a 16 MiB cartridge image (CRC-32, SHA-256 and SHA-1 of the region after
// the header, and the verdict), as the launcher does when the player picks a file.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

int main()
{
    const size_t size = 16u * 1024 * 1024 + 16;
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; i++)
        image[i] = (uint8_t)(i * 2654435761u >> 13);
    image[0] = 'N', image[1] = 'E', image[2] = 'S', image[3] = 0x1A;
    LauncherModel *model = (LauncherModel *)calloc(1, sizeof(LauncherModel));
    launcher_model_init(model, nullptr, nullptr, nullptr);
    const int runs = 5;
    double best = 1e9, total = 0;
    for (int r = 0; r < runs; r++) {
        auto t0 = std::chrono::steady_clock::now();
        lm_identify_rom(model, image.data(), image.size());
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        total += ms;
        if (ms < best)
            best = ms;
    }
    printf("identify 16 MiB image (CRC-32 + SHA-256 + SHA-1): best %.1f ms, mean %.1f ms over %d runs "
           "(%.0f MiB/s), verdict %d\n",
           best, total / runs, runs, 16.0 / (best / 1000.0), model->rom_verdict);
    free(model);
    return 0;
}
