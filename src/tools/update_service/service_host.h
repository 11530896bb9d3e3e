#pragma once

// Running as a Windows service. Plain C++ (the Win32 side compiles without Qt):
// service_host_win.cpp implements it.

#include <functional>
#include <string>
#include <vector>

namespace corvell::os {

// Runs `work` as the service `name` with the arguments it was started with (without the
// service's own name), reporting it running to the service control manager until `work`
// returns. False when this process was not started by the service control manager.
bool runAsService(const std::u16string& name,
                  const std::function<void(const std::vector<std::u16string>& arguments)>& work);

// The folder of this program's own executable.
std::u16string ownProgramFolder();

}  // namespace corvell::os
