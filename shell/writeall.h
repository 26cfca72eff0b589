// WriteAll: the whole of a text written to a descriptor, for the launcher, the tools
// and the dialog alike. Free of Qt, as the launcher is.
#pragma once

#include <string>

// Writes every byte of data to fd, going on after a signal interrupted a write.
// False when a write fails or writes nothing; errno then says why.
bool WriteAll(int fd, const std::string &data);
