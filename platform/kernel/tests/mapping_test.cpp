#include "kernel_test_util.h"

#include "files/filehandle.h"
#include "base/handles.h"
#include "vkr/win/files.h"
#include "vkr/win/memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

using namespace kerneltest;

#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132L
#endif

namespace {

// A file handle as the files area gives one: an open descriptor behind a kernel object.
struct HostFile : vkr::KernelObject {
    explicit HostFile(int fd) : fd(fd) {}
    ~HostFile() override { close(fd); }
    const char* kindName() const override { return "test file"; }
    int fd;
};

vkr::files::DescriptorSource filesAreaSource = nullptr;

int hostFileDescriptor(HANDLE h) {
    if (auto f = vkr::handles::get<HostFile>(h))
        return f->fd;
    return filesAreaSource ? filesAreaSource(h) : -1;
}

class Mapping : public ::testing::Test {
protected:
    void SetUp() override {
        auto previous = vkr::files::setDescriptorSource(hostFileDescriptor);
        if (previous != hostFileDescriptor)
            filesAreaSource = previous;
    }
    HANDLE openFile(const std::string& path, bool writable) {
        int fd = ::open(path.c_str(), writable ? O_RDWR : O_RDONLY);
        return fd < 0 ? nullptr : vkr::handles::insert(std::make_shared<HostFile>(fd));
    }
    std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    vkr::testing::Machine machine;
};

} // namespace

TEST_F(Mapping, CopyOnWriteNeverChangesTheFile) {
    std::string path = (machine.root() / "data.bin").string();
    std::string content(3 * 65536, 'a');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + (i / 65536));
    std::ofstream(path, std::ios::binary) << content;

    HANDLE file = openFile(path, false);
    HANDLE m = CreateFileMappingW(file, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
    ASSERT_NE(m, nullptr);
    CloseHandle(file); // the mapping keeps the file

    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 100, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_MAPPED_ALIGNMENT});

    auto* copy = static_cast<char*>(MapViewOfFile(m, FILE_MAP_COPY, 0, 65536, 16));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], 'b') << "the view starts at its offset";
    std::memcpy(copy, "changed", 7);
    auto* read = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read[65536], 'b') << "another view does not see the private copy";
    EXPECT_TRUE(FlushViewOfFile(copy, 0));
    EXPECT_TRUE(UnmapViewOfFile(copy));
    EXPECT_TRUE(UnmapViewOfFile(read));
    EXPECT_FALSE(UnmapViewOfFile(read));
    CloseHandle(m);
    EXPECT_EQ(readFile(path), content);
}

TEST_F(Mapping, WritableFileMappingWritesAndGrowsTheFile) {
    std::string path = (machine.root() / "grow.bin").string();
    std::ofstream(path, std::ios::binary) << "0123";
    HANDLE readOnly = openFile(path, false);
    EXPECT_EQ(CreateFileMappingW(readOnly, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    CloseHandle(readOnly);

    HANDLE file = openFile(path, true);
    HANDLE m = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 8, nullptr);
    ASSERT_NE(m, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    std::memcpy(view + 4, "4567", 4);
    EXPECT_TRUE(FlushViewOfFile(view, 8));
    EXPECT_TRUE(UnmapViewOfFile(view));
    CloseHandle(m);
    CloseHandle(file);
    EXPECT_EQ(readFile(path), "01234567");
}

TEST_F(Mapping, PagingFileMappingChecksSizes) {
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0x1234, 0, 16, nullptr), nullptr);
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 70000, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 65536, 70000), nullptr) << "beyond the end";
    auto* tail = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 65536, 0));
    ASSERT_NE(tail, nullptr);
    tail[70000 - 65536 - 1] = 'z';
    auto* whole = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
    EXPECT_EQ(whole[69999], 'z');
    EXPECT_EQ(whole[0], 0);
    UnmapViewOfFile(tail);
    CloseHandle(m);
    EXPECT_EQ(whole[69999], 'z') << "a view keeps its mapping after the handle closes";
    UnmapViewOfFile(whole);
}

TEST_F(Mapping, NamedMappingIsSharedBetweenProcesses) {
    std::u16string name = uniqueName("Map");
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS});
    {
        Child child;
        startChild(child, "map-write", name, {{"VKR_CHILD_TEXT", "written by the child"}});
        EXPECT_EQ(child.waitExit(), 0u);
    }
    auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view, "written by the child");
    UnmapViewOfFile(view);
    HANDLE reader = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(MapViewOfFile(reader, FILE_MAP_WRITE, 0, 0, 0), nullptr) << "the handle was opened for reading";
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    // A view at an address of the caller's choice, and the error when that address is taken.
    void* probe = MapViewOfFile(reader, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(probe, nullptr);
    UnmapViewOfFile(probe);
    void* placed = MapViewOfFileEx(reader, FILE_MAP_READ, 0, 0, 0, probe);
    EXPECT_EQ(placed, probe);
    EXPECT_EQ(MapViewOfFileEx(reader, FILE_MAP_READ, 0, 0, 0, probe), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_ADDRESS});
    UnmapViewOfFile(placed);
    CloseHandle(reader);
    CloseHandle(m);
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST_F(Mapping, NamedMappingVanishesWithTheLastProcessThatHeldIt) {
    for (bool killed : {false, true}) {
        std::u16string name = uniqueName("Held");
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + u"-ready").c_str());
        HANDLE exit = CreateEventW(nullptr, TRUE, FALSE, (name + u"-exit").c_str());
        Child child;
        startChild(child, "map-hold", name, {{"VKR_CHILD_TEXT", "held"}});
        ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
        HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
        ASSERT_NE(m, nullptr);
        auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
        EXPECT_STREQ(view, "held");
        UnmapViewOfFile(view);
        CloseHandle(m);
        if (killed) {
            TerminateProcess(child.pi.hProcess, 1);
            child.waitExit();
        } else {
            SetEvent(exit);
            EXPECT_EQ(child.waitExit(), 0u);
        }
        EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr)
            << (killed ? "killed" : "ended");
        EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
        CloseHandle(ready);
        CloseHandle(exit);
    }
}

TEST_F(Mapping, MapsFilesOpenedWithCreateFile) {
    std::string path = (machine.root() / "c" / "mapped.txt").string();
    std::ofstream(path, std::ios::binary) << "file contents";
    HANDLE file =
        CreateFileW(u"C:\\mapped.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    if (vkr::files::nativeDescriptor(file) < 0) {
        CloseHandle(file);
        GTEST_SKIP() << "the files area does not hand out descriptors yet";
    }
    HANDLE m = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(m, nullptr);
    auto* view = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, 13), "file contents");
    UnmapViewOfFile(view);
    CloseHandle(m);
    CloseHandle(file);
}

TEST(Mappings, VirtualQueryGivesTheViewsExactBaseAndSize) {
    vkr::testing::Machine machine;
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 4096 + 10, nullptr);
    ASSERT_NE(m, nullptr);
    auto* view = static_cast<BYTE*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(view + 5000, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.AllocationBase, view);
    EXPECT_EQ(info.BaseAddress, view + 4096);
    EXPECT_EQ(info.RegionSize, 3u * 4096);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_MAPPED));
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));
    EXPECT_EQ(VirtualQuery(view, &info, sizeof info - 1), 0u);
    UnmapViewOfFile(view);
    CloseHandle(m);

    int local = 0;
    ASSERT_EQ(VirtualQuery(&local, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(VirtualQuery(reinterpret_cast<void*>(uintptr_t{4096}), &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));

    HANDLE heap = HeapCreate(0, 0, 65536);
    ASSERT_NE(heap, nullptr);
    void* block = HeapAlloc(heap, 0, 1000);
    EXPECT_EQ(HeapCompact(heap, 0), 65536u - 1000u);
    HeapFree(heap, 0, block);
    HeapDestroy(heap);
    EXPECT_EQ(HeapCompact(heap, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // The tests run without a debugger: a break is no trap.
    EXPECT_FALSE(IsDebuggerPresent());
    DebugBreak();
}

TEST(Mappings, DebuggerOutputReachesTheTrace) {
    vkr::testing::Machine machine;
    machine.setSetting("acp", "932");
    const char* previous = std::getenv("VKR_LOG");
    std::string kept = previous ? previous : "";
    std::filesystem::path log = machine.root() / "trace.log";
    setenv("VKR_LOG", log.c_str(), 1);
    OutputDebugStringW(u"Warning: implicit LoadString(77) failed\n");
    OutputDebugStringA("\x93\xfa\x96\x7b ansi");
    OutputDebugStringW(nullptr);
    if (previous)
        setenv("VKR_LOG", kept.c_str(), 1);
    else
        unsetenv("VKR_LOG");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("debug: Warning: implicit LoadString(77) failed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("debug: \xe6\x97\xa5\xe6\x9c\xac ansi\n"), std::string::npos) << "932 text converted";
}
