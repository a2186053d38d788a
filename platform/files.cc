/*
 * Holds the name matching and whole-folder listing that do not depend on the platform. Both
 * ListFiles forms open a listing and drain it through ListWhole.
 */
#include "platform/files.h"

#include <limits>

#include "common/text.h"
#include "platform/folder.h"

namespace platform {

bool NameMatches(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The length test keeps the substr calls in range and the two parts from overlapping: "aba" does
  // not match prefix "ab" with suffix "ba", as 3 is less than 4.
  return name.size() >= prefix.size() + suffix.size() &&
         SameText(name.substr(0, prefix.size()), prefix) &&
         SameText(name.substr(name.size() - suffix.size()), suffix);
}

namespace {

std::vector<std::string> ListWhole(std::unique_ptr<TFolderListing> listing, bool* ok) {
  std::vector<std::string> names;
  if (ok) *ok = listing != nullptr;
  if (listing)
    while (listing->Next(std::numeric_limits<size_t>::max(), names)) {
    }
  return names;
}

}  // namespace

std::vector<std::string> ListFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& suffix, bool* ok) {
  return ListWhole(TFolderListing::Open(folder, prefix, suffix), ok);
}

std::vector<std::string> ListFiles(const TFolder& folder, const std::string& prefix,
                                   const std::string& suffix, bool* ok) {
  return ListWhole(folder.List(prefix, suffix), ok);
}

}  // namespace platform
