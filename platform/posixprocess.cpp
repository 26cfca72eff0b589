// ProgramDirectory and CatchSignals, on the system's calls alone.
#include "posixprocess.h"

#include <csignal>
#include <unistd.h>

std::string ProgramDirectory()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};  // never "." : the program would be whatever the working directory holds
    const std::string exe(path, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

void CatchSignals(void (*handler)(int), std::initializer_list<int> signalNumbers)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int signal : signalNumbers)
        sigaction(signal, &action, nullptr);
}
