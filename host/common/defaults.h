// What the host programs agree on when the command line does not say.
#pragma once

namespace kv::host {

// The printer that kvprint and kvprops use (and install when the root
// lacks it) unless told otherwise; kvinstall's help names it.
inline constexpr char kDefaultPrinter[] = "KV InkJet";

}  // namespace kv::host
