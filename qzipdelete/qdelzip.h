// DeleteZip: the delete tool's worker. It runs every block of the directive file
// through the engine's delete action, then closes the file and sets Finished.
#pragma once

#include "tthread.h"

#include <string>
#include <vector>

class DeleteZip : public TThread {
public:
    DeleteZip();

private:
    static void Execute();
};

// The items, each in double quotes, one blank between neighbours, nothing escaped.
std::string ItemListText(const std::vector<std::string> &items);

// An item with a double quote cannot travel in the item list; such a block is not run.
bool HasQuotedItem(const std::vector<std::string> &items);
std::string QuotedItemText(const std::string &archive);
