// The script injected into the top frame of every app page before its own scripts run. It gives the
// interface window.__ORVEM__ (invoke, Channel, listen, unlisten, emit), receives the host's batches
// of channel messages and events, turns clicks on marked drag regions into window drags, and hands
// links that leave the app to the system opener. The invoke key lives only inside its closure.
#pragma once

#include <string>
#include <string_view>

namespace orvem::host {

std::string page_bridge_script(std::string_view invoke_key);

}  // namespace orvem::host
