/*
 * Wires up the real desktop services for AppDelegate and the windows. The file manager shares the
 * opener, and the exit handler reaches the local service so that it can be stopped before the
 * process ends.
 */
#include "app/AppFacilities.h"

#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>

#include "app/AppCommandLine.h"
#include "app/AppIdentity.h"
#include "app/services/Autostart.h"
#include "app/services/FileManager.h"
#include "app/services/LocalSealService.h"
#include "app/services/UrlOpener.h"

AppFacilities AppFacilities::linuxDesktop(const std::filesystem::path& executable) {
    AppFacilities facilities;
    facilities.platform = DesktopPlatform::linuxDesktop();
    facilities.opener = std::make_shared<DesktopServicesOpener>();
    facilities.fileManager = std::make_shared<FreedesktopFileManager>(facilities.opener);
    // Without an entry file `autostart` stays null.
    if (std::optional<std::filesystem::path> entry = Autostart::entryFileFor(AppIdentity::kApplicationId)) {
        facilities.autostart = std::make_shared<Autostart>(
            *entry, executable, std::vector<std::string>{AppCommandLine::kHiddenOption},
            AppIdentity::kDefaultDisplayName);
    }
    facilities.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    facilities.localService =
        std::make_shared<LocalSealService>(LocalSealService::builtIn(executable.parent_path()));

    // Weak, so that the exit handler does not keep the service alive; once the service is gone,
    // the handler skips the stop.
    std::weak_ptr<LocalSealService> service = facilities.localService;
    facilities.platform.exitProcess = [service](int status) {
        if (std::shared_ptr<LocalSealService> running = service.lock()) running->stop();
        // _Exit does not promise to flush stdio buffers, so pending output is written first.
        std::fflush(nullptr);
        std::_Exit(status);
    };
    return facilities;
}
