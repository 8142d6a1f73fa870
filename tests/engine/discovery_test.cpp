// Engine start-up and discovery: which files become libraries, the interface table, the
// enumerations, the memory functions and the arena.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "tests/support/messages.h"

using namespace enginetest;

namespace {

// Walks FirstInterface then NextInterface until a status other than FX_OK, keeping the engine's
// own order.
std::vector<EffectInterface*> AllInterfaces() {
    std::vector<EffectInterface*> all;
    EffectInterface* iface = nullptr;
    for (FxStatus s = FirstInterface(&iface); s == FX_OK; s = NextInterface(&iface)) {
        all.push_back(iface);
    }
    return all;
}

// The same walk over the loaded libraries with FirstLibrary and NextLibrary.
std::vector<PluginInfo*> AllLibraries() {
    std::vector<PluginInfo*> all;
    PluginInfo* info = nullptr;
    for (FxStatus s = FirstLibrary(&info); s == FX_OK; s = NextLibrary(&info)) all.push_back(info);
    return all;
}

}  // namespace

TEST_F(EngineTest, ScanFindsTheLibraryAndItsInterfacesInListOrder) {
    ASSERT_EQ(Start(FxFolder("main")), FX_OK);
    EXPECT_EQ(EngineLibraryCount(), 1u);
    const std::vector<EffectInterface*> all = AllInterfaces();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]->id, kGainId);
    EXPECT_EQ(all[1]->id, kBareId);
    EXPECT_EQ(all[2]->id, kSpreadId);
    EXPECT_EQ(all[3]->id, kBrokenId);
    EffectInterface* iface = nullptr;
    EXPECT_EQ(NextInterface(&iface), FX_ERR_NO_INTERFACE);  // stays at the end
    for (EffectInterface* f : all) {
        EXPECT_NE(f->module, nullptr);
        EXPECT_EQ(f->library_word, 7u);  // copied from the PluginInfo
    }
    ASSERT_EQ(FindInterface(kSpreadId, &iface), FX_OK);
    EXPECT_STREQ(iface->name, "Spread");
    // An id no library offers gives FX_ERR_NO_INTERFACE.
    EXPECT_EQ(FindInterface(12345, &iface), FX_ERR_NO_INTERFACE);

    const std::vector<PluginInfo*> libraries = AllLibraries();
    ASSERT_EQ(libraries.size(), 1u);
    ASSERT_NE(libraries[0], nullptr);
    EXPECT_STREQ(libraries[0]->name, "Engine test effects Gain");
}

TEST_F(EngineTest, ClassInitAndClassExitAreCalledOnlyWhereTheSlotExists) {
    ASSERT_EQ(Start(FxFolder("main")), FX_OK);
    FxTestLog* log = Log();
    ASSERT_NE(log, nullptr);
    // Three of the four interfaces have the slots; "Bare" has null slots and is skipped.
    EXPECT_EQ(log->class_init, 3u);
    EXPECT_EQ(log->class_exit, 0u);
    // Hold the library so its log outlives the engine's unloading.
    const std::string path = FxFolder("main") + "/fxmain" + platform::kLibrarySuffix;
    platform::Module extra = platform::LoadModule(path.c_str(), nullptr);
    ASSERT_NE(extra, nullptr);
    // Unloading calls class_exit on the three interfaces with the slot and empties the interface
    // list. The module held above keeps the log readable afterwards.
    EXPECT_EQ(UnloadEffectLibraries(), FX_OK);
    EXPECT_EQ(log->class_exit, 3u);
    EXPECT_EQ(EngineInterfaceCount(), 0u);
    // FindInterface is given no place for a result here; only its status is checked.
    EXPECT_EQ(FindInterface(kGainId, nullptr), FX_ERR_NO_INTERFACE);
    platform::UnloadModule(extra);
}

TEST_F(EngineTest, FilesWithoutTheExportAreNotLibraries) {
    // fxnolist lacks vyrFXGetInterfaceList; "broken" with the library suffix cannot be loaded
    // (reported with no caption of its own, then skipped): Windows gives its error code, the
    // Linux loader its own text, which names the file.
    testsupport::MessageCatcher catcher;
    ASSERT_EQ(Start(FxFolder("noexport")), FX_OK);
    // The comma operator stops the catcher before its messages are copied, so nothing shown later
    // can enter the list.
    const std::vector<testsupport::ShownMessage> shown = (catcher.Stop(), catcher.Messages());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Error");
#ifdef _WIN32
    EXPECT_EQ(shown[0].text.rfind("GetLastError = ", 0), 0u) << shown[0].text;
#else
    EXPECT_NE(shown[0].text.find("broken"), std::string::npos) << shown[0].text;
    EXPECT_EQ(shown[0].text.find("GetLastError"), std::string::npos) << shown[0].text;
#endif
    // A folder where no file qualifies leaves no libraries or interfaces, yet Start still reports
    // FX_OK.
    EXPECT_EQ(EngineLibraryCount(), 0u);
    EXPECT_EQ(EngineInterfaceCount(), 0u);
    EffectInterface* iface = nullptr;
    EXPECT_EQ(FindInterface(kGainId, &iface), FX_ERR_NO_INTERFACE);
    EXPECT_EQ(FirstInterface(&iface), FX_ERR_NO_INTERFACE);
    PluginInfo* info = nullptr;
    EXPECT_EQ(FirstLibrary(&info), FX_ERR_NO_LIBRARY);
    // The engine still started: the arena exists.
    EXPECT_NE(setup_.arena_block, nullptr);
}

TEST_F(EngineTest, EmptyInterfaceListCountsAsALibrary) {
    ASSERT_EQ(Start(FxFolder("empty")), FX_OK);
    EXPECT_EQ(EngineLibraryCount(), 1u);
    EXPECT_EQ(EngineInterfaceCount(), 0u);
    EXPECT_EQ(AllLibraries().size(), 1u);
    EXPECT_EQ(FindInterface(kGainId, nullptr), FX_ERR_NO_INTERFACE);
}

// The library has no PluginInfo: FirstLibrary still succeeds and writes null. The interface keeps
// the library word 5 it declares itself.
TEST_F(EngineTest, LibraryWithoutPluginInfo) {
    ASSERT_EQ(Start(FxFolder("noinfo")), FX_OK);
    PluginInfo* info = reinterpret_cast<PluginInfo*>(&setup_);  // must be overwritten
    ASSERT_EQ(FirstLibrary(&info), FX_OK);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(NextLibrary(&info), FX_ERR_NO_LIBRARY);
    EffectInterface* iface = nullptr;
    ASSERT_EQ(FindInterface(kGainId, &iface), FX_OK);
    EXPECT_EQ(iface->library_word, 5u);  // as the library declares it
}

// Each library of the dup folder offers four interfaces. The lookup stops at the first scanned,
// and index 4 is the first interface of the second library.
TEST_F(EngineTest, SameIdInTwoLibrariesFindsTheFirstScanned) {
    ASSERT_EQ(Start(FxFolder("dup")), FX_OK);
    EXPECT_EQ(EngineLibraryCount(), 2u);
    EXPECT_EQ(EngineInterfaceCount(), 8u);
    EffectInterface* iface = nullptr;
    ASSERT_EQ(FindInterface(kGainId, &iface), FX_OK);
    EXPECT_STREQ(iface->name, "First");
    EXPECT_EQ(iface->library_word, 11u);
    const std::vector<EffectInterface*> all = AllInterfaces();
    ASSERT_EQ(all.size(), 8u);
    EXPECT_STREQ(all[4]->name, "Second");
    EXPECT_EQ(all[4]->library_word, 22u);
}

// With no library found the start fails before the arena is allocated, so ArenaAlloc has nothing
// to hand out.
TEST_F(EngineTest, FolderWithoutLibrariesFailsTheStart) {
    EXPECT_EQ(Start(FxFolder("none")), FX_ERR_NOT_FOUND);
    EXPECT_EQ(setup_.arena_block, nullptr);
    EXPECT_EQ(ArenaAlloc(1), nullptr);
    EXPECT_EQ(ScanEffectLibraries(FxFolder("none").c_str()), FX_ERR_NOT_FOUND);
}

// A second scan gives the counts of the dup folder alone (2 and 8), not those added to the main
// folder's.
TEST_F(EngineTest, ScanOfAGivenFolderReplacesTheEarlierScan) {
    ASSERT_EQ(Start(FxFolder("main")), FX_OK);
    ASSERT_EQ(ScanEffectLibraries(FxFolder("dup").c_str()), FX_OK);
    EXPECT_EQ(EngineLibraryCount(), 2u);
    EXPECT_EQ(EngineInterfaceCount(), 8u);
    EffectInterface* iface = nullptr;
    ASSERT_EQ(FindInterface(kGainId, &iface), FX_OK);
    EXPECT_STREQ(iface->name, "First");
}

// The arena is 1000 bytes. 600 come from its start; 401 exceeds the 400 left while 400 fits
// exactly at a + 600. Once it is full, 1 byte fails but 0 bytes still gives a pointer. ArenaReset
// hands out the whole block again from its start.
TEST_F(EngineTest, ArenaHandsOutExactlyItsSize) {
    ASSERT_EQ(Start(FxFolder("main"), 1000), FX_OK);
    uint8_t* a = static_cast<uint8_t*>(ArenaAlloc(600));
    ASSERT_EQ(a, setup_.arena_block);
    EXPECT_EQ(ArenaAlloc(401), nullptr);                  // one byte more than is left
    uint8_t* b = static_cast<uint8_t*>(ArenaAlloc(400));  // exactly what is left
    EXPECT_EQ(b, a + 600);
    EXPECT_EQ(ArenaAlloc(1), nullptr);
    EXPECT_NE(ArenaAlloc(0), nullptr);
    ArenaReset();
    EXPECT_EQ(ArenaAlloc(1000), a);
}

namespace {
// Counts the calls that reach the host's functions, reset for each case.
int g_host_allocs = 0;
int g_host_frees = 0;
void* HostAlloc(uint32_t bytes) {
    ++g_host_allocs;
    return std::malloc(bytes);
}
void HostFree(void* block) {
    ++g_host_frees;
    std::free(block);
}
}  // namespace

// A lone allocator or lone release function is ignored, so only the full pair sees calls. With the
// pair the allocator is called twice (arena and block) and so is the release function.
TEST_F(EngineTest, HostMemoryFunctionsAreUsedOnlyAsAPair) {
    struct Case {
        EngineAllocFn alloc;
        EngineFreeFn release;
        int expected_calls;
    } cases[] = {{HostAlloc, nullptr, 0}, {nullptr, HostFree, 0}, {HostAlloc, HostFree, 1}};
    for (const Case& c : cases) {
        g_host_allocs = g_host_frees = 0;
        // EngineInit is called directly rather than through Start, so the test changes the current
        // folder itself and restores it before allocating.
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(FxFolder("main"));
        EngineSetup setup{};
        setup.arena_size = 4096;
        setup.alloc = c.alloc;
        setup.release = c.release;
        ASSERT_EQ(EngineInit(&setup), FX_OK);
        std::filesystem::current_path(saved_);
        void* block = EngineAlloc(16);
        EngineFree(block);
        EXPECT_EQ(g_host_allocs, 2 * c.expected_calls);  // the arena and the block
        // Shutdown releases the arena and clears arena_block, which the host's release count
        // confirms for the pair.
        EngineShutdown(&setup);
        EXPECT_EQ(setup.arena_block, nullptr);
        EXPECT_EQ(g_host_frees, 2 * c.expected_calls);
    }
}
