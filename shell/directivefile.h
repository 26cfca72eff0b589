// TDirectiveFile: the launcher's directive file, read line by line.
//
// A line ends at a carriage return; a line feed right behind it belongs to the line
// end, a line feed anywhere else is an ordinary byte. A Ctrl-Z ends the file. Lines are
// bytes taken as they stand, of any length. Every operation that fails throws
// EInOutError, which the tools do not handle: it ends the process.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(int code);
};

// The reason a failed file operation gives: "File not found", "Invalid filename",
// "Too many open files", "File access denied", or "I/O error <errno>".
std::string InOutErrorText(int code);

class TDirectiveFile {
public:
    TDirectiveFile() = default;
    TDirectiveFile(const TDirectiveFile &) = delete;
    TDirectiveFile &operator=(const TDirectiveFile &) = delete;
    ~TDirectiveFile();

    // Opens read-only under a shared lock: a writer that holds the file locked makes
    // the open fail as "File access denied".
    void Open(const std::string &path);
    bool IsOpen() const { return FHandle >= 0; }

    // True when no byte is left before the end of the file or a Ctrl-Z.
    bool Eof();
    std::string ReadLine();
    void Close();

private:
    int Peek();     // the next byte, or -1 at the end of the file
    void Advance() { ++FPos; }
    void CheckOpen() const;

    int FHandle = -1;
    std::vector<char> FBuffer = std::vector<char>(64 * 1024);
    std::size_t FPos = 0;
    std::size_t FLen = 0;
};

// True when path names an existing file that is not a directory.
bool DirectiveExists(const std::string &path);
