// An application that replaces every global operator new and delete with
// blocks of its own layout (a prefix before the caller's address, checked on
// release) runs whole sessions through the shared library. A block that the
// replaced operator delete did not give, or one given by another form, ends
// the program with a message naming it. The replacement is program-wide,
// hence a program of its own.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "ScratchDirectory.h"
#include "WholeSession.h"

namespace {

enum class Form : std::uint32_t { Single = 1, Array = 2 };

// Sits right before the caller's address; 32 bytes keep that address aligned
// as malloc's own, and the offset leads back to malloc's block for the
// over-aligned forms.
struct alignas(16) Prefix {
    std::uint64_t magic;
    std::uint64_t size;
    std::uint64_t offset;
    Form form;
};
static_assert(sizeof(Prefix) == 32, "the prefix keeps malloc's alignment");

constexpr std::uint64_t Magic = 0x4f53545249424c4bull;
constexpr std::uint64_t Released = 0x52454c4541534544ull;

std::atomic<std::uint64_t> blocksGiven{0};

[[noreturn]] void Foreign(const void* address, const char* why) {
    std::fprintf(stderr, "replaced operator delete: %p %s\n", address, why);
    std::fflush(stderr);
    std::abort();
}

void* Give(std::size_t size, std::size_t alignment, Form form) {
    if (alignment < alignof(Prefix)) alignment = alignof(Prefix);
    void* base = std::malloc(sizeof(Prefix) + alignment + size);
    if (base == nullptr) return nullptr;
    const auto first = reinterpret_cast<std::uintptr_t>(base) + sizeof(Prefix);
    const auto address = (first + alignment - 1) / alignment * alignment;
    auto* prefix = reinterpret_cast<Prefix*>(address) - 1;
    *prefix = Prefix{Magic, size, address - reinterpret_cast<std::uintptr_t>(base), form};
    blocksGiven.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<void*>(address);
}

void* GiveOrThrow(std::size_t size, std::size_t alignment, Form form) {
    void* address = Give(size, alignment, form);
    if (address == nullptr) throw std::bad_alloc();
    return address;
}

// `size` 0: the caller did not say.
void TakeBack(void* address, Form form, std::size_t size) {
    if (address == nullptr) return;
    Prefix* prefix = static_cast<Prefix*>(address) - 1;
    if (prefix->magic == Released) Foreign(address, "was released twice");
    if (prefix->magic != Magic) Foreign(address, "was not given by this program's operator new");
    if (prefix->form != form) Foreign(address, "was given by the other form (new[] against new)");
    if (size != 0 && size != prefix->size) Foreign(address, "is released with another size than it was given with");
    prefix->magic = Released;
    std::free(static_cast<unsigned char*>(address) - prefix->offset);
}

constexpr std::size_t Plain = alignof(std::max_align_t);
std::size_t Aligned(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

void* operator new(std::size_t size) { return GiveOrThrow(size, Plain, Form::Single); }
void* operator new[](std::size_t size) { return GiveOrThrow(size, Plain, Form::Array); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Give(size, Plain, Form::Single); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Give(size, Plain, Form::Array); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return GiveOrThrow(size, Aligned(alignment), Form::Single);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return GiveOrThrow(size, Aligned(alignment), Form::Array);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Give(size, Aligned(alignment), Form::Single);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Give(size, Aligned(alignment), Form::Array);
}

void operator delete(void* address) noexcept { TakeBack(address, Form::Single, 0); }
void operator delete[](void* address) noexcept { TakeBack(address, Form::Array, 0); }
void operator delete(void* address, std::size_t size) noexcept { TakeBack(address, Form::Single, size); }
void operator delete[](void* address, std::size_t size) noexcept { TakeBack(address, Form::Array, size); }
void operator delete(void* address, const std::nothrow_t&) noexcept { TakeBack(address, Form::Single, 0); }
void operator delete[](void* address, const std::nothrow_t&) noexcept { TakeBack(address, Form::Array, 0); }
void operator delete(void* address, std::align_val_t) noexcept { TakeBack(address, Form::Single, 0); }
void operator delete[](void* address, std::align_val_t) noexcept { TakeBack(address, Form::Array, 0); }
void operator delete(void* address, std::size_t size, std::align_val_t) noexcept {
    TakeBack(address, Form::Single, size);
}
void operator delete[](void* address, std::size_t size, std::align_val_t) noexcept {
    TakeBack(address, Form::Array, size);
}
void operator delete(void* address, std::align_val_t, const std::nothrow_t&) noexcept {
    TakeBack(address, Form::Single, 0);
}
void operator delete[](void* address, std::align_val_t, const std::nothrow_t&) noexcept {
    TakeBack(address, Form::Array, 0);
}

namespace {

// Whether the library's own containers come from this program's operator new.
// Linking fills the link's registries, which are standard maps, so it
// allocates through whatever operator new the library's module uses: this
// program's where the program has one C++ runtime (a shared libstdc++), the
// module's own where the library carries one (the Windows DLL links it
// statically). There the requests that hand the library's containers to the
// caller would give this program's operator delete the DLL's plain malloc
// blocks, so they are left out (docs/windows.md).
bool ReplacementReachesTheLibrary() {
    TestSupport::ScratchDirectory scratch;
    scratch.AddDriverService();
    OstrilanRemoteDriver driver;
    const std::uint64_t before = blocksGiven.load();
    const bool linked = driver.Connect();
    const std::uint64_t given = blocksGiven.load() - before;
    driver.Terminate();
    EXPECT_TRUE(linked);
    EXPECT_TRUE(WholeSession::NobodyListens(std::chrono::seconds(5))) << "the service still listens after terminate";
    return given > 0;
}

class ReplacedAllocationOperatorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Network::SetErrorHandler(nullptr);
        ASSERT_TRUE(WholeSession::NobodyListens(std::chrono::seconds(2))) << "something already listens on 8889";
    }
    void TearDown() override { WholeSession::EndAnyService(); }
};

TEST_F(ReplacedAllocationOperatorsTest, TheReplacementIsInUse) {
    const std::uint64_t before = blocksGiven.load();
    delete new std::string(100, 'x');
    EXPECT_GT(blocksGiven.load(), before);
}

TEST_F(ReplacedAllocationOperatorsTest, AWholeSessionAgainstTheService) {
    const bool shared = ReplacementReachesTheLibrary();
    RecordProperty("ReplacementReachesTheLibrary", shared ? "yes" : "no");
    if (!shared)
        std::printf("the library has a C++ runtime of its own: requests that hand containers over are left out\n");
    WholeSession::AgainstTheService(shared ? WholeSession::Steps::All : WholeSession::Steps::KeepingContainersApart);
}

TEST_F(ReplacedAllocationOperatorsTest, AJobListThatTheServiceRefuses) { WholeSession::AgainstARefusedJobList(); }

}  // namespace
