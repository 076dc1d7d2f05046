#include "Vocalquill/Views/settings_environment.hpp"

namespace vqapp {

SettingsEnvironment SettingsEnvironment::system(std::shared_ptr<Queue> main,
                                                std::shared_ptr<Defaults> defaults) {
  // Deliberately never destroyed: its thread may still be inside an exchange at exit.
  static auto* network =
      new std::shared_ptr<Queue>(std::make_shared<SerialQueue>("com.vocalquill.settings.network"));
  return SettingsEnvironment{std::move(main),
                             *network,
                             std::move(defaults),
                             systemKeychain(),
                             std::make_shared<CurlHttp>(),
                             providerOrigins()};
}

}  // namespace vqapp
