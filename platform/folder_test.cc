#include "platform/folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/instance_lock.h"
#include "tests/support/links.h"
#include "tests/test_support.h"

namespace {

using platform::ReadStatus;
using platform::TAccess;
using platform::TEntryKind;
using platform::TFolder;

namespace fs = std::filesystem;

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
      {"Move", "a.txt",
       [](const TFolder& f) {
         return f.Move("a.txt", f, "b.txt", true) == platform::TMoveResult::kMoved;
       },
       true, false},
      {"SyncFile", "a.txt", [](const TFolder& f) { return f.SyncFile("a.txt"); }, false, true},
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
  // A move to a name that must be free tells a taken name from a failure,
  // and leaves both files as they were.
  auto file = real->Create("s.txt", TAccess::kShared);
  ASSERT_TRUE(file && file->Append("second") && file->Sync());
  file.reset();
  EXPECT_TRUE(real->SyncFile("s.txt"));
  EXPECT_EQ(platform::TMoveResult::kTaken, real->Move("s.txt", *Folder, "r.txt", true));
  EXPECT_EQ(platform::TMoveResult::kFailed, real->Move("none.txt", *Folder, "n.txt", true));
  EXPECT_EQ("moved", ReadFileText(At("r.txt")));
  EXPECT_EQ(platform::TMoveResult::kMoved, real->Move("s.txt", *Folder, "s.txt", false));
  EXPECT_EQ("second", ReadFileText(At("s.txt")));
  EXPECT_TRUE(real->SyncEntries() && Folder->SyncEntries());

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
  // A read and a look know the file alike, by its identity on its volume:
  // moved, it is the same file; made again under its name, another.
  platform::TEntry looked = Folder->Look("small.txt");
  EXPECT_TRUE(entry.SameAs(looked));
  EXPECT_NE(0u, looked.Volume);
  ASSERT_TRUE(Folder->Rename("small.txt", *Folder, "moved.txt", false));
  EXPECT_TRUE(Folder->Look("moved.txt").SameAs(looked));
  ASSERT_TRUE(Folder->Write("small.txt", "12345", TAccess::kShared));
  EXPECT_NE(looked.Number, Folder->Look("small.txt").Number);
  ASSERT_TRUE(Folder->Remove("moved.txt"));
  EXPECT_EQ(ReadStatus::kTooLarge, Folder->Read("small.txt", 4, data, &entry, nullptr));
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(ReadStatus::kMissing, Folder->Read("none.txt", 4, data, &entry, nullptr));
  EXPECT_EQ(ReadStatus::kFailed, Folder->Read("..", 4, data, &entry, nullptr));
}

}  // namespace
