// String helpers of the delete tool: the file name parts behind the ".zip" rule.
#include "qutils.h"

std::string ExtractFileNamePart(const std::string &path)
{
    const std::size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string ExtractBaseName(const std::string &path)
{
    std::string name = ExtractFileNamePart(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return name;
    const std::string ext = name.substr(dot);
    name.erase(name.find(ext), ext.size());
    return name;
}

bool GetsZipAppended(const std::string &path)
{
    return ExtractBaseName(path) == ExtractFileNamePart(path);
}
