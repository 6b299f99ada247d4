// The POSIX hive file: its text, its failures and several processes at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file_posix.h"
#include "hive.h"
#include "ini_engine.h"
#include "posix_root.h"
#include "registry.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "test_hooks.h"

namespace {

const char kKey[] = "Software\\Tolvar\\Posix";

std::string ValueName(const std::string& prefix, int i) { return prefix + std::to_string(i); }

// Writes count values prefix0, prefix1, ... one CRegApi session each; count 0
// keeps writing until killed.
TS_CHILD(reg_writer) {
    if (args.size() != 2) return 2;
    const std::string prefix = args[0];
    const int count = std::atoi(args[1].c_str());
    for (int i = 0; count == 0 || i < count; ++i) {
        CRegApi reg;
        unsigned long disposition = 0;
        if (reg.CreateKey(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, disposition) != 0) return 3;
        if (reg.SetValue(ValueName(prefix, i).c_str(), TS_REG_SZ, std::to_string(i).c_str()) != 0) return 4;
        reg.CloseKey();
    }
    return 0;
}

// Sets the "Flag" value of kKey, as another program of the suite would.
TS_CHILD(reg_set_flag) {
    if (args.size() != 1) return 2;
    return TsTestRegSetString(kKey, "Flag", args[0]) ? 0 : 3;
}

class RegistryPosixTest : public SandboxTest {
protected:
    TsHiveKey ReadHive(TsHiveParseInfo* info) {
        TsHiveKey root;
        TsHiveParse(TsTestReadFile(TsHivePath()), &root, info);
        return root;
    }
    // The hive after writers raced or died: it must still be whole, with its
    // header and no line a reader passes over.
    TsHiveKey ReadWholeHive() {
        TsHiveParseInfo info;
        TsHiveKey root = ReadHive(&info);
        EXPECT_TRUE(info.header);
        EXPECT_EQ(0, info.skippedLines);
        return root;
    }
    const TsHiveKey* Key(const TsHiveKey& root) {
        std::vector<std::string> names;
        TsHiveSplitPath(kKey, &names);
        return TsHiveFind(root, names);
    }
};

TEST_F(RegistryPosixTest, TheHiveIsReadableRegedit4Text) {
    ASSERT_TRUE(TsTestRegSetString(kKey, "BinDir", "C:\\Program Files\\Tolvar\\Bin"));
    ASSERT_TRUE(TsTestRegSetString(kKey, "Quote", "say \"hi\""));
    ASSERT_TRUE(TsTestRegSetDword(kKey, "UserDataInBin", 10));
    ASSERT_TRUE(TsTestRegSetString(kKey, "", "default"));

    // The key line makes its parents: they get no lines of their own.
    EXPECT_EQ(TsTestReadFile(TsHivePath()),
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Posix]\n"
              "\"BinDir\"=\"C:\\\\Program Files\\\\Tolvar\\\\Bin\"\n"
              "\"Quote\"=\"say \\\"hi\\\"\"\n"
              "\"UserDataInBin\"=dword:0000000a\n"
              "@=\"default\"\n\n");

    struct stat st;
    ASSERT_EQ(0, stat(TsHivePath().c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    EXPECT_TRUE(TsTestFileExists(TsHivePath() + ".lock"));
}

TEST_F(RegistryPosixTest, AWriteKeepsEveryLineItDoesNotUnderstand) {
    // Another program's value type, a deletion entry of an import file, and
    // the cut tail of a hive truncated in the middle of a line.
    const std::string legacy = "\"Legacy\"=weird:1";
    const std::string deletion = "[-HKEY_LOCAL_MACHINE\\Software\\Old]";
    const std::string cut = "\"BinD";
    ASSERT_TRUE(TsTestMakeDirs(TsMachinePath("/var/lib/tolvar")));
    ASSERT_TRUE(TsTestWriteFile(
        TsHivePath(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Posix]\n\"A\"=\"1\"\n" + legacy + "\n\n" +
                          deletion + "\n\n[HKEY_LOCAL_MACHINE\\Software\\Tail]\n" + cut));
    ASSERT_TRUE(TsTestRegSetString(kKey, "B", "2"));
    ASSERT_TRUE(TsTestRegSetString("Software\\Tail", "Whole", "yes"));

    // Each stays where it stood; the new values go below their keys' lines.
    EXPECT_EQ(TsTestReadFile(TsHivePath()), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Posix]\n\"A\"=\"1\"\n" +
                                                legacy + "\n\"B\"=\"2\"\n\n" + deletion +
                                                "\n\n[HKEY_LOCAL_MACHINE\\Software\\Tail]\n" + cut +
                                                "\n\"Whole\"=\"yes\"\n");
    EXPECT_EQ("1", TsTestRegGetString(kKey, "A"));
    EXPECT_EQ("", TsTestRegGetString(kKey, "Legacy"));

    // A second program's write keeps them as well.
    ASSERT_TRUE(TsTestRegSetString(kKey, "C", "3"));
    EXPECT_EQ(TsTestReadFile(TsHivePath()), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Posix]\n\"A\"=\"1\"\n" +
                                                legacy + "\n\"B\"=\"2\"\n\"C\"=\"3\"\n\n" + deletion +
                                                "\n\n[HKEY_LOCAL_MACHINE\\Software\\Tail]\n" + cut +
                                                "\n\"Whole\"=\"yes\"\n");
}

TEST_F(RegistryPosixTest, FortyThousandMapEntriesInTheHiveAreEachFound) {
    // A hive left by a version that kept the whole folder map in it.
    std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless]\n\"BinDir\"=\"/opt/bin\"\n";
    const int kUsers = 40000;
    for (int i = 0; i < kUsers; ++i) {
        text += "\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless\\Folders\\HOST\\user" + std::to_string(i) +
                "]\n\"Path\"=\"/home/user" + std::to_string(i) + "/\"\n";
    }
    ASSERT_TRUE(TsTestMakeDirs(TsMachinePath("/var/lib/tolvar")));
    ASSERT_TRUE(TsTestWriteFile(TsHivePath(), text));
    for (int i : {0, 1, 20000, kUsers - 1}) {
        const std::string key = "Software\\Tolvar\\Wireless\\Folders\\host\\USER" + std::to_string(i);
        EXPECT_EQ("/home/user" + std::to_string(i) + "/", TsTestRegGetString(key, "Path")) << i;
    }
    EXPECT_EQ("", TsTestRegGetString("Software\\Tolvar\\Wireless\\Folders\\HOST\\user40000", "Path"));
    EXPECT_EQ("/opt/bin", TsTestRegGetString("Software\\Tolvar\\Wireless", "BinDir"));
    // A change goes through and keeps every entry.
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless\\Folders\\HOST\\user7", "Path", "/elsewhere/"));
    EXPECT_EQ("/elsewhere/", TsTestRegGetString("Software\\Tolvar\\Wireless\\Folders\\HOST\\user7", "Path"));
    EXPECT_EQ("/home/user39999/", TsTestRegGetString("Software\\Tolvar\\Wireless\\Folders\\HOST\\user39999", "Path"));
}

TEST_F(RegistryPosixTest, NamesKeepTheCaseTheyWereCreatedWith) {
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\MixedCase", "PathName", "1"));
    ASSERT_TRUE(TsTestRegSetString("SOFTWARE\\TOLVAR\\MIXEDCASE", "PATHNAME", "2"));
    const std::string text = TsTestReadFile(TsHivePath());
    EXPECT_NE(std::string::npos, text.find("[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\MixedCase]\n\"PathName\"=\"2\"\n"));
    EXPECT_EQ(std::string::npos, text.find("MIXEDCASE"));
    EXPECT_EQ(std::string::npos, text.find("PATHNAME"));
}

TEST_F(RegistryPosixTest, AnAdministratorsFileIsReadAndItsValuesKept) {
    ASSERT_TRUE(TsTestMakeDirs(TsMachinePath("/var/lib/tolvar")));
    ASSERT_TRUE(
        TsTestWriteFile(TsHivePath(),
                        "REGEDIT4\r\n\r\n; edited by hand\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvar\\Wireless]\r\n"
                        "\"BinDir\"=\"C:\\\\Bin\"\r\n\"Mode\"=dword:00000003\r\n"
                        "\"Blob\"=hex:01,02,\\\r\n  03\r\n\r\n"));
    EXPECT_EQ("C:\\Bin", TsTestRegGetString("Software\\Tolvar\\Wireless", "bindir"));
    {
        CRegistryEx reg;
        reg.OpenOnly(HKEY_LOCAL_MACHINE, "Software\\Tolvar\\Wireless", KEY_ALL_ACCESS);
        EXPECT_EQ(3, reg.GetDWord("Mode", 0));
        reg.Close();
    }
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "Added", "yes"));
    TsHiveParseInfo info;
    TsHiveKey root = ReadHive(&info);
    EXPECT_TRUE(info.header);
    const TsHiveKey* key = TsHiveFind(root, {"Software", "Tolvar", "Wireless"});
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(4u, key->values.size());
    ASSERT_NE(nullptr, key->FindValue("Blob"));
    EXPECT_EQ("\x01\x02\x03", key->FindValue("Blob")->data);
    EXPECT_EQ("SOFTWARE", root.subkeys[0].name);
}

TEST_F(RegistryPosixTest, ReadingAMissingHiveCreatesNothing) {
    CRegApi reg;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, reg.OpenKey(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS));
    // The root key always exists, even in an empty registry.
    EXPECT_EQ(ERROR_SUCCESS, reg.OpenKey(HKEY_LOCAL_MACHINE, "", KEY_ALL_ACCESS));
    reg.CloseKey();
    EXPECT_NE(ERROR_SUCCESS, CRegApi::DeleteKeyTree(HKEY_LOCAL_MACHINE, kKey));
    EXPECT_FALSE(TsTestFileExists(TsMachinePath("/var/lib/tolvar")));
}

TEST_F(RegistryPosixTest, FailedWritesLeaveTheHiveAndNoKeyOpen) {
    ASSERT_TRUE(TsTestRegSetString(kKey, "Old", "kept"));
    const std::string before = TsTestReadFile(TsHivePath());
    struct Case {
        const char* label;
        TsFaultPoint point;
    };
    const std::vector<Case> cases = {{"write", TS_FAULT_WRITE}, {"fsync", TS_FAULT_FSYNC}, {"rename", TS_FAULT_RENAME}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TsFaultReset();
        TsFaultArm(c.point, 1);
        CRegApi reg;
        unsigned long disposition = 0;
        EXPECT_EQ(ERROR_REGISTRY_IO_FAILED,
                  reg.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Tolvar\\New", 0, KEY_ALL_ACCESS, disposition));
        EXPECT_EQ(ERROR_INVALID_HANDLE, reg.CloseKey());

        TsFaultArm(c.point, 1);
        ASSERT_EQ(ERROR_SUCCESS, reg.OpenKey(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS));
        EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, reg.SetValue("Old", TS_REG_SZ, "lost"));
        reg.CloseKey();
        EXPECT_EQ(before, TsTestReadFile(TsHivePath()));
    }
}

TEST_F(RegistryPosixTest, AHiveFolderThatCannotBeMadeFailsTheCreate) {
    // A file where the folder /var should be: no root privilege helps.
    ASSERT_TRUE(TsTestWriteFile(TsMachinePath("/var"), "not a folder"));
    CRegApi reg;
    unsigned long disposition = 0;
    EXPECT_NE(ERROR_SUCCESS, reg.CreateKey(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, disposition));
    EXPECT_EQ(ERROR_INVALID_HANDLE, reg.CloseKey());
    EXPECT_FALSE(TsTestRegSetString(kKey, "Name", "x"));

    TsTestRemoveTree(TsMachinePath("/var"));
    TsFaultArm(TS_FAULT_MKDIR, 1);
    EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, reg.CreateKey(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, disposition));
}

TEST_F(RegistryPosixTest, ForeignTextIsNotOverwritten) {
    ASSERT_TRUE(TsTestMakeDirs(TsMachinePath("/var/lib/tolvar")));
    const std::string foreign("\xFF\xFEW\0i\0n\0d\0o\0w\0s\0", 16);
    ASSERT_TRUE(TsTestWriteFile(TsHivePath(), foreign));
    EXPECT_FALSE(TsTestRegSetString(kKey, "Name", "x"));
    EXPECT_EQ(foreign, TsTestReadFile(TsHivePath()));
}

// The newer editor's export (UTF-16LE, version 5.00 header) is read; its
// lines are not edited, so a write is refused and the file stays as it was.
TEST_F(RegistryPosixTest, AVersion5ExportIsReadAndKeptAsItIs) {
    ASSERT_TRUE(TsTestMakeDirs(TsMachinePath("/var/lib/tolvar")));
    std::string exported;
    ASSERT_TRUE(
        TsIniToUtf16("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvar\\Wireless]\r\n"
                     "\"BinDir\"=\"C:\\\\Program Files\\\\Tolvar\\\\Bin\"\r\n\"Mode\"=dword:00000003\r\n\r\n",
                     &exported));
    ASSERT_TRUE(TsTestWriteFile(TsHivePath(), exported));
    EXPECT_EQ("C:\\Program Files\\Tolvar\\Bin", TsTestRegGetString("Software\\Tolvar\\Wireless", "BinDir"));
    {
        CRegistryEx reg;
        reg.OpenOnly(HKEY_LOCAL_MACHINE, "Software\\Tolvar\\Wireless", KEY_ALL_ACCESS);
        EXPECT_EQ(3, reg.GetDWord("Mode", 0));
        reg.Close();
    }
    CRegApi reg;
    ASSERT_EQ(ERROR_SUCCESS, reg.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Tolvar\\Wireless", KEY_ALL_ACCESS));
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, reg.SetValue("BinDir", TS_REG_SZ, "C:\\Other"));
    reg.CloseKey();
    EXPECT_EQ(exported, TsTestReadFile(TsHivePath()));
}

TEST_F(RegistryPosixTest, AKeyDeletedWhileOpenAnswersKeyDeleted) {
    ASSERT_TRUE(TsTestRegSetString(kKey, "Name", "x"));
    CRegApi reg;
    ASSERT_EQ(ERROR_SUCCESS, reg.OpenKey(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, CRegApi::DeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\Tolvar"));
    char buf[8];
    EXPECT_EQ(ERROR_KEY_DELETED, reg.QueryValue("Name", buf, sizeof buf));
    EXPECT_EQ(ERROR_KEY_DELETED, reg.SetValue("Name", TS_REG_SZ, "y"));
    EXPECT_EQ(ERROR_SUCCESS, reg.CloseKey());
    TsHiveParseInfo info;
    EXPECT_EQ(nullptr, Key(ReadHive(&info)));
}

TEST_F(RegistryPosixTest, ConcurrentWritersKeepEveryValue) {
    const int kCount = 150;
    ChildProcess a = ChildProcess::Start("reg_writer", {"a", std::to_string(kCount)});
    ChildProcess b = ChildProcess::Start("reg_writer", {"b", std::to_string(kCount)});
    ASSERT_TRUE(a.Started());
    ASSERT_TRUE(b.Started());
    // Meanwhile this process writes its own values too.
    for (int i = 0; i < kCount / 3; ++i) {
        ASSERT_TRUE(TsTestRegSetString(kKey, ValueName("parent", i), std::to_string(i)));
    }
    EXPECT_EQ(0, a.Wait());
    EXPECT_EQ(0, b.Wait());

    TsHiveKey root = ReadWholeHive();
    const TsHiveKey* key = Key(root);
    ASSERT_NE(nullptr, key);
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < kCount; ++i) {
            const TsHiveValue* v = key->FindValue(ValueName(prefix, i));
            ASSERT_NE(nullptr, v) << ValueName(prefix, i);
            EXPECT_EQ(std::to_string(i), v->data);
        }
    }
    for (int i = 0; i < kCount / 3; ++i) EXPECT_NE(nullptr, key->FindValue(ValueName("parent", i)));
}

TEST_F(RegistryPosixTest, AWriterKilledMidwayLeavesEveryEarlierValue) {
    ASSERT_TRUE(TsTestRegSetString(kKey, "Before", "kept"));
    ChildProcess child = ChildProcess::Start("reg_writer", {"k", "0"});
    ASSERT_TRUE(child.Started());
    // Let it get well into its writes, then kill it at an arbitrary point.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        TsHiveParseInfo info;
        TsHiveKey root = ReadHive(&info);
        const TsHiveKey* key = Key(root);
        if (key && key->FindValue("k40")) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer made no progress";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.Kill();

    TsHiveKey root = ReadWholeHive();
    const TsHiveKey* key = Key(root);
    ASSERT_NE(nullptr, key);
    ASSERT_NE(nullptr, key->FindValue("Before"));
    // The values written form an unbroken run from k0.
    int written = 0;
    while (key->FindValue(ValueName("k", written))) ++written;
    EXPECT_GE(written, 41);
    EXPECT_EQ(static_cast<size_t>(written) + 1, key->values.size());

    // The lock died with the writer: the next change goes through.
    EXPECT_TRUE(TsTestRegSetString(kKey, "After", "yes"));
    EXPECT_EQ("kept", TsTestRegGetString(kKey, "Before"));
}

}  // namespace

// A query made after any change of the hive by anyone else answers the new
// value: the parse kept from an earlier query is used only while the file is
// provably unchanged.
TEST_F(RegistryPosixTest, QueriesSeeEveryOutsideChangeOfTheHive) {
    const std::string hive = TsHivePath();
    // The text with the flag set to value, the same size whatever the value.
    auto withFlag = [&](char value) {
        std::string text = TsTestReadFile(hive);
        const size_t at = text.find("\"Flag\"=\"");
        if (at != std::string::npos) text[at + 8] = value;
        return text;
    };
    auto inPlace = [&](char value) {
        const std::string text = withFlag(value);
        const int fd = open(hive.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(text.size()), pwrite(fd, text.data(), text.size(), 0));
        close(fd);
    };
    auto byRename = [&](char value) {
        ASSERT_TRUE(TsTestWriteFile(hive + ".new", withFlag(value)));
        ASSERT_EQ(0, rename((hive + ".new").c_str(), hive.c_str()));
    };
    auto otherProcess = [&](char value) {
        ChildProcess child = ChildProcess::Start("reg_set_flag", {std::string(1, value)});
        ASSERT_TRUE(child.Started());
        ASSERT_EQ(0, child.Wait());
    };
    struct Case {
        const char* what;
        std::function<void(char)> change;
    };
    const std::vector<Case> cases = {
        {"edited in place, same size", inPlace},
        {"replaced by rename", byRename},
        {"set by another process", otherProcess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(TsTestRegSetString(kKey, "Flag", "0"));
        // Long enough for the read below to be trusted.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ("0", TsTestRegGetString(kKey, "Flag"));
        // 0 -> 1 -> 0, the second change within a timestamp tick of the first.
        c.change('1');
        EXPECT_EQ("1", TsTestRegGetString(kKey, "Flag"));
        c.change('0');
        EXPECT_EQ("0", TsTestRegGetString(kKey, "Flag"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ("0", TsTestRegGetString(kKey, "Flag"));
        c.change('1');
        EXPECT_EQ("1", TsTestRegGetString(kKey, "Flag"));
    }
}

// A writer of the hive killed between making its temporary file and the
// rename leaves that file; the next write of the hive removes it, also when
// that write changes nothing. The fsync of the file or of its folder failing
// fails the write with the system's reason.
TEST_F(RegistryPosixTest, TheNextHiveWriteRemovesKilledWritersTempsAndFailedSyncsFailIt) {
    ASSERT_TRUE(TsTestRegSetString(kKey, "Old", "kept"));
    const pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(dead, &status, 0), dead);
    const std::string temp = TsHivePath() + ".tmp-" + std::to_string(dead) + "-00112233aabbccdd";
    ASSERT_TRUE(TsTestWriteFile(temp, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Soft"));
    ASSERT_TRUE(TsTestRegSetString(kKey, "Old", "kept"));  // the same value again
    EXPECT_FALSE(TsTestFileExists(temp));

    struct Case {
        const char* label;
        TsFaultPoint point;
        int error;
    };
    const std::vector<Case> cases = {{"fsync", TS_FAULT_FSYNC, EIO}, {"folder fsync", TS_FAULT_FOLDER_SYNC, ENOSPC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TsFaultReset();
        TsFaultArm(c.point, 1, c.error);
        CRegApi reg;
        ASSERT_EQ(ERROR_SUCCESS, reg.OpenKey(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS));
        errno = 0;
        EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, reg.SetValue("Old", TS_REG_SZ, std::string(c.label).c_str()));
        EXPECT_EQ(errno, c.error);
        reg.CloseKey();
        TsFaultReset();
    }
}
