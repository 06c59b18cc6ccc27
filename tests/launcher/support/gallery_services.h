// The "services" gallery page of the launcher test host (see gallery_services.cpp).
#pragma once

struct LauncherModel;
struct LauncherTheme;

void gallery_services_init(void);
void gallery_services_draw(LauncherModel *model, const LauncherTheme *theme);
void gallery_services_shutdown(void);
