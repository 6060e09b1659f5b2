// The README example, built against an installed tree.
#include <cstdio>

#include "cli/entities/Config.h"
#include "cli/notify/ConfigNotifiee.h"

// Counts prompt notifications; main attaches it before setting any prompt.
struct Watch : Cli::Config::Notifiee {
  int n = 0;
  void onPrompt() override { ++n; }
};
int main() {
  auto config = Orb::make<Cli::Config>("cli");
  auto watch = Orb::make<Watch>();
  watch->isRegisteredNotifieeIs(true);
  watch->notifierIs(config);
  config->promptIs("router> ");
  // Sets the same text again, so the printed count shows whether an unchanged prompt notifies.
  config->promptIs("router> ");
  std::printf("heard %d\n", watch->n);
}
