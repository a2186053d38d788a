#include "platform/folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/instance_lock.h"
#include "tests/test_support.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

namespace {

using platform::ReadStatus;
using platform::TAccess;
using platform::TEntryKind;
using platform::TFolder;

namespace fs = std::filesystem;

#ifdef _WIN32
// A junction (a mount point reparse point) at `link` leading to the folder
// `target`: what any user may make, no privilege needed.
bool MakeJunction(const std::string& target, const std::string& link) {
  if (!::CreateDirectoryA(link.c_str(), nullptr)) return false;
  HANDLE handle = ::CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::wstring substitute = L"\\??\\" + fs::path(target).wstring();
  std::wstring print = fs::path(target).wstring();
  // REPARSE_DATA_BUFFER's mount point layout: tag, length, reserved, four
  // offsets and lengths, then both names with their terminating zeros.
  std::vector<char> buffer(8 + 8 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto* words = reinterpret_cast<USHORT*>(buffer.data() + 8);
  *reinterpret_cast<DWORD*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
  *reinterpret_cast<USHORT*>(buffer.data() + 4) = static_cast<USHORT>(buffer.size() - 8);
  words[0] = 0;
  words[1] = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  words[2] = static_cast<USHORT>((substitute.size() + 1) * sizeof(wchar_t));
  words[3] = static_cast<USHORT>(print.size() * sizeof(wchar_t));
  auto* names = reinterpret_cast<wchar_t*>(buffer.data() + 16);
  std::copy(substitute.begin(), substitute.end(), names);
  std::copy(print.begin(), print.end(), names + substitute.size() + 1);
  DWORD returned = 0;
  BOOL ok = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                              static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  ::CloseHandle(handle);
  if (!ok) ::RemoveDirectoryA(link.c_str());
  return ok;
}
#endif

// A link at `link` to `target` (a folder when `folder`); false where this
// system will not make one.  (Wine 8 makes none: CreateSymbolicLinkA
// answers TRUE and makes nothing, and it has no FSCTL_SET_REPARSE_POINT.
// tests/wine/test_trust_boundary_wine.py plants links from outside Wine
// instead, which it shows as reparse points.)
bool MakeLink(const std::string& target, const std::string& link, bool folder) {
#ifdef _WIN32
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  ::CreateSymbolicLinkA(link.c_str(), target.c_str(), flags);
  DWORD attributes = ::GetFileAttributesA(link.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return true;
  return folder && MakeJunction(target, link);
#else
  std::error_code error;
  if (folder)
    fs::create_directory_symlink(target, link, error);
  else
    fs::create_symlink(target, link, error);
  return !error;
#endif
}

bool IsLink(const std::string& path) {
#ifdef _WIN32
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  std::error_code error;
  return fs::is_symlink(path, error);
#endif
}

class TFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = TFolder::Open(Here.Path());
    ASSERT_TRUE(Folder);
    WriteFileText(Victim(), kSecret);
  }
  std::string Victim() const { return Elsewhere.Path() + "victim.txt"; }
  std::string At(const std::string& name) const { return Here.Path() + name; }
  // Plants a link at `name` to the victim file; skips where no link can be made.
  bool PlantFileLink(const std::string& name) { return MakeLink(Victim(), At(name), false); }

  static constexpr char kSecret[] = "root's secret";
  TScratchFolder Here, Elsewhere;
  std::unique_ptr<TFolder> Folder;
};

TEST_F(TFolderTest, ALinkToAFileIsNeverFollowed) {
  const std::string same(sizeof kSecret - 1, 'x');
  // What each operation does with a link at its name: refused, or the link
  // itself replaced or removed.  The file it leads to never changes.
  const struct {
    const char* what;
    const char* name;  // where the link stands
    std::function<bool(const TFolder&)> op;
    bool answer;
    bool linkStays;
  } cases[] = {
      {"Read", "a.txt",
       [](const TFolder& f) {
         std::string data;
         platform::TEntry entry;
         return f.Read("a.txt", 1000, data, &entry, nullptr) == ReadStatus::kNotAFile &&
                data.empty() && entry.Kind == TEntryKind::kLink;
       },
       true, true},
      {"Look", "a.txt", [](const TFolder& f) { return f.Look("a.txt").Kind == TEntryKind::kLink; },
       true, true},
      {"OpenAppend", "a.txt", [](const TFolder& f) { return f.OpenAppend("a.txt") != nullptr; },
       false, true},
      {"OverwriteSameSize", "a.txt",
       [&](const TFolder& f) { return f.OverwriteSameSize("a.txt", same); }, false, true},
      {"Create", "a.txt",
       [](const TFolder& f) {
         auto file = f.Create("a.txt", TAccess::kOwnerOnly);
         return file && file->Append("mine");
       },
       true, false},
      {"Write", "a.txt", [](const TFolder& f) { return f.Write("a.txt", "mine", TAccess::kShared); },
       true, false},
      {"Replace over a link", "a.txt",
       [](const TFolder& f) { return f.Replace("a.txt", "mine", TAccess::kGroupRead); }, true, false},
      {"Replace through a link at .new", "a.txt.new",
       [](const TFolder& f) { return f.Replace("a.txt", "mine", TAccess::kGroupRead); }, true, false},
      {"Remove", "a.txt", [](const TFolder& f) { return f.Remove("a.txt"); }, true, false},
      {"Rename", "a.txt", [](const TFolder& f) { return f.Rename("a.txt", f, "b.txt", false); }, true,
       false},
      {"TInstanceLock::Take", "a.txt",
       [](const TFolder& f) {
         platform::TInstanceLock::TResult result;
         return platform::TInstanceLock::Take(f, "a.txt", result) != nullptr;
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!PlantFileLink(c.name)) GTEST_SKIP() << "this system makes no symbolic links";
    EXPECT_EQ(c.answer, c.op(*Folder));
    EXPECT_EQ(c.linkStays, IsLink(At(c.name)));
    EXPECT_EQ(kSecret, ReadFileText(Victim()));
    for (const char* name : {"a.txt", "a.txt.new", "b.txt"}) Folder->Remove(name);
  }
  // What the operations that write left behind is a plain file of their own.
  ASSERT_TRUE(Folder->Write("c.txt", "mine", TAccess::kShared));
  std::string data;
  EXPECT_EQ(ReadStatus::kOk, Folder->Read("c.txt", 100, data, nullptr, nullptr));
  EXPECT_EQ("mine", data);
}

TEST_F(TFolderTest, OnlyARealSubfolderIsOpened) {
  platform::TEntry found;
  WriteFileText(At("File"), "");
  EXPECT_EQ(nullptr, Folder->OpenFolder("File", &found));
  EXPECT_EQ(TEntryKind::kFile, found.Kind);
  EXPECT_FALSE(Folder->MakeFolder("File", TAccess::kGroupRead));
  EXPECT_EQ(nullptr, Folder->OpenFolder("Missing", &found));
  EXPECT_EQ(TEntryKind::kMissing, found.Kind);
  // Names that would reach beyond the folder are no names in it.
  for (const char* name : {"..", ".", "File/x", ""})
    EXPECT_EQ(nullptr, Folder->OpenFolder(name, nullptr)) << name;

  // A real subfolder works, and moves between folders go where they should.
  ASSERT_TRUE(Folder->MakeFolder("Real", TAccess::kShared));
  auto real = Folder->OpenFolder("Real", &found);
  ASSERT_TRUE(real);
  EXPECT_EQ(TEntryKind::kFolder, found.Kind);
  ASSERT_TRUE(real->Write("r.txt", "moved", TAccess::kShared));
  EXPECT_TRUE(real->Rename("r.txt", *Folder, "r.txt", false));
  EXPECT_EQ("moved", ReadFileText(At("r.txt")));

  // A link to a folder elsewhere, a junction on Windows, is no subfolder.
  if (!MakeLink(Elsewhere.Path(), At("Sub"), true)) GTEST_SKIP() << "this system makes no folder links";
  EXPECT_EQ(nullptr, Folder->OpenFolder("Sub", &found));
  EXPECT_EQ(TEntryKind::kLink, found.Kind);
  EXPECT_FALSE(Folder->MakeFolder("Sub", TAccess::kGroupRead));
  EXPECT_TRUE(fs::exists(Victim()));
  EXPECT_EQ((std::vector<std::string>{"victim.txt"}), platform::ListFiles(Elsewhere.Path(), "", "", nullptr));
}

TEST_F(TFolderTest, ReadStopsAtTheLimit) {
  ASSERT_TRUE(Folder->Write("small.txt", "12345", TAccess::kShared));
  std::string data;
  platform::TEntry entry;
  EXPECT_EQ(ReadStatus::kOk, Folder->Read("small.txt", 5, data, &entry, nullptr));
  EXPECT_EQ("12345", data);
  EXPECT_EQ(TEntryKind::kFile, entry.Kind);
  EXPECT_EQ(5u, entry.Size);
  EXPECT_TRUE(entry.SameAs(Folder->Look("small.txt")));
  EXPECT_EQ(ReadStatus::kTooLarge, Folder->Read("small.txt", 4, data, &entry, nullptr));
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(ReadStatus::kMissing, Folder->Read("none.txt", 4, data, &entry, nullptr));
  EXPECT_EQ(ReadStatus::kFailed, Folder->Read("..", 4, data, &entry, nullptr));
}

}  // namespace
