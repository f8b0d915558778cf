// The open-model registry: acquisitions counted per path as given, the mapping released with
// the last share, the map form of the index (on small files, under a lowered threshold), and
// the refusals of a page's paths the user never opened or that are no IFC files.

#include "models/ifczip/ifczip.hpp"
#include "app/async_bodies/async_bodies.hpp"
#include "app/eula/eula.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_model/commands.hpp"
#include "models/native_model/native_model.hpp"
#include "models/native_store/store.hpp"
#include "../support/native_store_reader.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/env_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tessik/core/decoder.hpp>
#include <zip.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace quovix {
namespace {

namespace fs = std::filesystem;
namespace nm = native_model;

// The entities are out of id order (#7 stands before #3) and leave gaps at 8 and above 12, so a
// lookup that relied on file order or on dense ids would fail the span tests. #7 refers to #9 and
// #9 to #12, while nothing refers to #3. The unit, milli of a metre, is what the store tests
// expect as 0.001.
const std::string kModel = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                           "#7=IFCPROJECT('0Proj',$,'P',$,$,$,$,$,#9);\n"
                           "#3=IFCWALL('0Wall',$,'W',$,$,$,$,$,$);\n"
                           "#9=IFCUNITASSIGNMENT((#12));\n"
                           "#12=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
                           "ENDSEC;\nEND-ISO-10303-21;\n";

// Lowers the registry's process-wide size threshold for one scope. set_columnar_limit returns the
// value it replaces, and the destructor puts that back even when an ASSERT leaves the test early.
class ScopedLimit {
public:
    explicit ScopedLimit(std::uint64_t limit) : old_(nm::set_columnar_limit(limit)) {}
    ~ScopedLimit() { nm::set_columnar_limit(old_); }

private:
    std::uint64_t old_;
};

class NativeModelRegistry : public ::testing::Test {
protected:
    // The process id and the test name together give each test its own directory, so runs in
    // parallel do not write over each other's files. The path registry is shared by the process,
    // hence cleared here and again in TearDown.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("quovix-models-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        PathRegistry::global().clear();
    }
    // The open count is checked after every test, so a test must close a path as often as it
    // acquired it. remove_all takes an error code and therefore does not throw out of the
    // teardown.
    void TearDown() override {
        PathRegistry::global().clear();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        EXPECT_EQ(nm::open_count(), 0u) << "a test left a model open";
    }
    // The stream is a temporary, so it is flushed and closed before the path is returned and the
    // file can be mapped at once. Binary mode keeps the bytes equal to `text`, which lets tests
    // compare spans with offsets found in kModel.
    std::string file(const std::string& name, const std::string& text = kModel) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    fs::path dir_;
};

TEST_F(NativeModelRegistry, AcquisitionsAreCountedUntilTheLastClose) {
    const std::string path = file("a.ifc");
    nm::native_model_close(path); // never opened: nothing happens
    auto first = nm::acquire(path);
    ASSERT_TRUE(first) << first.error();
    auto second = nm::acquire(path);
    ASSERT_TRUE(second) << second.error();
    // Both acquisitions hand out the same object, so the second did not map the file again.
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(nm::acquires(path), 2u);

    nm::native_model_close(path);
    auto still = nm::get(path);
    ASSERT_TRUE(still) << "two acquires and one close keep the model";
    EXPECT_EQ(still->get(), first->get());
    EXPECT_EQ(nm::acquires(path), 1u) << "get does not count";

    nm::native_model_close(path);
    auto gone = nm::get(path);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "native model not open: " + path);
    nm::native_model_close(path); // more closes than acquires: no effect
    EXPECT_EQ(nm::open_count(), 0u);

    // A share taken before the removal stays readable.
    EXPECT_TRUE((*first)->bytes().starts_with("ISO-10303-21;"));
    // `first` still owns the model although the registry has dropped its entry. The span's start
    // is a byte offset into the whole text, not into the DATA section.
    EXPECT_EQ((*first)->span(3)->start, kModel.find("#3="));
}

TEST_F(NativeModelRegistry, TwoSpellingsAreTwoEntries) {
    const std::string path = file("a.ifc");
    // Joining with operator/ does not normalise, so the "/./" stays in the string. Both spellings
    // name one file but make two keys, each with its own mapping and its own close.
    const std::string other = (dir_ / "." / "a.ifc").string();
    auto a = nm::acquire(path);
    auto b = nm::acquire(other);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->get(), b->get());
    EXPECT_EQ(nm::open_count(), 2u);
    nm::native_model_close(path);
    nm::native_model_close(other);
}

TEST_F(NativeModelRegistry, CloseTellsTheListenerOnceUnderTheLastRelease) {
    const std::string path = file("a.ifc");
    std::vector<std::string> forgotten;
    // The listener is kept by the registry and captures `forgotten` by reference, so it has to be
    // taken out again before this test returns.
    nm::set_close_listener([&](const std::string& p) { forgotten.push_back(p); });
    // The returned share is dropped at once. The entry stays, because it is the registry's count
    // that keeps it and not the caller's share.
    ASSERT_TRUE(nm::acquire(path));
    ASSERT_TRUE(nm::acquire(path));
    nm::native_model_close(path);
    EXPECT_TRUE(forgotten.empty());
    nm::native_model_close(path);
    // A third close after two acquires finds no entry, so the listener must not hear the path a
    // second time.
    nm::native_model_close(path);
    nm::set_close_listener({});
    EXPECT_EQ(forgotten, std::vector<std::string>{path});
}

TEST_F(NativeModelRegistry, EightThreadsAcquiringOnePathShareOneEntry) {
    const std::string path = file("a.ifc");
    // Each thread writes its own element, so the vector needs no lock. It is read only after the
    // threads have been joined.
    std::vector<nm::ModelShare> got(8);
    std::atomic<int> ready{0};
    {
        // The jthreads join when this block ends, which makes the checks below see eight finished
        // acquisitions.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                // Each thread counts itself in and spins until all eight have, so that the
                // acquisitions start as close together as possible and compete for the first open.
                ++ready;
                while (ready.load() < 8) std::this_thread::yield();
                auto model = nm::acquire(path);
                if (model) got[i] = *model;
            });
    }
    EXPECT_EQ(nm::open_count(), 1u);
    EXPECT_EQ(nm::acquires(path), 8u);
    for (const auto& m : got) EXPECT_EQ(m.get(), got[0].get());
    for (int i = 0; i < 8; ++i) nm::native_model_close(path);
}

TEST_F(NativeModelRegistry, SpansOfTheColumnarAndTheMapForm) {
    const std::string path = file("a.ifc");
    auto columnar = nm::acquire(path);
    ASSERT_TRUE(columnar);
    EXPECT_TRUE((*columnar)->index().is_columnar());
    EXPECT_TRUE((*columnar)->decoder().has_value());
    // The entry has to go before the limit changes: acquiring a path that is still open would
    // return the existing columnar model. The share in `columnar` keeps that model alive for the
    // comparison.
    nm::native_model_close(path);

    ScopedLimit limit(64); // below the file's length
    auto mapped = nm::acquire(path);
    ASSERT_TRUE(mapped);
    EXPECT_FALSE((*mapped)->index().is_columnar());
    EXPECT_FALSE((*mapped)->decoder().has_value());
    // Both forms must give the same answers, so one loop checks them against offsets searched for
    // in the source text.
    for (const auto& model : {*columnar, *mapped}) {
        const std::string_view bytes = model->bytes();
        for (const std::uint32_t id : {3u, 7u, 12u}) {
            const auto span = model->span(id);
            ASSERT_TRUE(span) << id;
            const std::string head = "#" + std::to_string(id) + "=";
            EXPECT_EQ(span->start, kModel.find(head)) << id;
            // The end is exclusive: the last byte inside the span is the semicolon and the next
            // byte is the line break.
            EXPECT_EQ(bytes[span->end - 1], ';');
            EXPECT_EQ(bytes.substr(span->end, 1), "\n");
        }
        // Three kinds of id that name no entity: zero, the gap between 7 and 9, and one past the
        // highest id, 12.
        EXPECT_FALSE(model->span(0));
        EXPECT_FALSE(model->span(8));
        EXPECT_FALSE(model->span(13));
    }
    // The store still reads, but without a decoder the unit is unknown.
    const auto map_store = test_support::read_store(native_store::store_payload(**mapped));
    const auto col_store = test_support::read_store(native_store::store_payload(**columnar));
    ASSERT_TRUE(map_store && col_store);
    // Zero stands for an unknown unit. The entity counts still have to agree, since only the unit
    // depends on the decoder.
    EXPECT_EQ(map_store->unit, 0.0);
    EXPECT_EQ(col_store->unit, 0.001);
    EXPECT_EQ(map_store->entities.size(), col_store->entities.size());
    nm::native_model_close(path);
}

TEST_F(NativeModelRegistry, OpenErrorsLeaveTheRegistryUnchanged) {
    const std::string missing = (dir_ / "missing.ifc").string();
    auto a = nm::acquire(missing);
    ASSERT_FALSE(a);
    // A missing file is reported with the system's message alone, while a directory gets a text
    // that names the path.
    EXPECT_EQ(a.error(), "read error: No such file or directory");
    auto b = nm::acquire(dir_.string());
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "read error: " + dir_.string() + " is not a regular file");
    EXPECT_EQ(nm::open_count(), 0u);
}

TEST_F(NativeModelRegistry, AnArchiveIsKeyedAsGivenWithTheExtractedBytes) {
    const fs::path archive = dir_ / "plan.ifczip";
    {
        int error = 0;
        zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(zip, nullptr);
        // The last argument, 0, tells libzip not to free the buffer. libzip reads it when
        // zip_close writes the archive, so the bytes must live until then, as the constant kModel
        // does.
        zip_source_t* source = zip_source_buffer(zip, kModel.data(), kModel.size(), 0);
        ASSERT_GE(zip_file_add(zip, "plan.ifc", source, ZIP_FL_ENC_UTF_8), 0);
        ASSERT_EQ(zip_close(zip), 0);
    }
    // Cache files go below dir_ while this variable is set, so TearDown removes them with the
    // rest.
    env_test::ScopedEnv cache("XDG_CACHE_HOME", (dir_ / "cache").string());
    auto model = nm::acquire(archive.string());
    // Called before the ASSERT so that the holds are released even if the acquisition failed. The
    // bytes compared below are thus read without a hold.
    ifczip::release_holds();
    ASSERT_TRUE(model) << model.error();
    EXPECT_EQ((*model)->bytes(), kModel);
    // The count is found under the archive's own path, and that is also the path to close.
    EXPECT_EQ(nm::acquires(archive.string()), 1u);
    nm::native_model_close(archive.string());
}

TEST_F(NativeModelRegistry, APagesPathMustBeOpenedAndAnIfcFile) {
    const std::string never = file("never.ifc");
    auto refused = nm::acquire_opened(never);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "native model refused: " + never + " was not opened");
    EXPECT_EQ(nm::open_count(), 0u) << "nothing mapped";
    // An entry made by the native side does not open it to a page either.
    ASSERT_TRUE(nm::acquire(never));
    // The refusal goes by what the user opened, not by what is mapped, and it leaves the native
    // side's count at 1.
    EXPECT_FALSE(nm::acquire_opened(never));
    EXPECT_EQ(nm::acquires(never), 1u);
    nm::native_model_close(never);

    // The name ends in .ifc and the path is recorded as opened, so the refusal can come only from
    // the content.
    const std::string secret = file("notes.ifc", "ssh-rsa AAAA...\n");
    PathRegistry::global().record(secret, PathSource::opened);
    auto not_ifc = nm::acquire_opened(secret);
    ASSERT_FALSE(not_ifc);
    EXPECT_EQ(not_ifc.error(), "native model refused: " + secret + " is not an IFC file");
    EXPECT_EQ(nm::open_count(), 0u);

    // Compared in canonical form; the key stays as the page spelled it.
    const std::string opened = file("opened.ifc", "\xEF\xBB\xBF\n" + kModel);
    PathRegistry::global().record(opened, PathSource::opened);
    // The file was recorded without the detour, and the "sub/.." part stays in the string. It
    // begins with a byte order mark and a line break, which must not make it count as something
    // other than IFC.
    const std::string spelled = (dir_ / "sub" / ".." / "opened.ifc").string();
    // The system resolves "sub/.." by walking through `sub`, so the directory has to exist before
    // the file can be opened by this spelling.
    fs::create_directories(dir_ / "sub");
    auto model = nm::acquire_opened(spelled);
    ASSERT_TRUE(model) << model.error();
    EXPECT_EQ(nm::acquires(spelled), 1u);
    EXPECT_FALSE(nm::acquires(opened));
    nm::native_model_close(spelled);
}

// The four commands as a page calls them, through the shell's double and the dispatcher.
class NativeModelCommands : public NativeModelRegistry {
protected:
    // The base SetUp must be called explicitly, as this override replaces it. The handler passes
    // each invocation on to dispatcher_, where the command bodies have been registered.
    void SetUp() override {
        NativeModelRegistry::SetUp();
        async_bodies::register_bodies(dispatcher_, shell_.app());
        nm::register_commands(dispatcher_);
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
    }
    // Sends one command and runs the shell's loop until the reply is in, since a command may
    // answer later than invoke_as returns. The drain then runs what the command still left queued.
    ipc::Reply call(const std::string& command, const nlohmann::json& args) {
        auto c = shell_.invoke_as(ipc::Caller{"main", "main", "quovix", true}, command,
                                  ipc::JsonText{args.dump()});
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; })) << command;
        shell_.drain();
        return c->reply;
    }
    // An error reply carries its message as a JSON string, so it is parsed to shed the quotes and
    // escapes before it is compared.
    static std::string error_text(const ipc::Reply& reply) {
        EXPECT_EQ(reply.kind, ipc::Reply::Kind::error);
        return nlohmann::json::parse(reply.text).get<std::string>();
    }
    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
};

TEST_F(NativeModelCommands, StoreThenCloseThenTextIsNotOpen) {
    const std::string path = file("a.ifc");
    // The file exists but is not yet recorded as opened, so the command must refuse it and map
    // nothing.
    EXPECT_EQ(error_text(call("get_native_store", {{"path", path}})),
              "native model refused: " + path + " was not opened");
    EXPECT_EQ(nm::open_count(), 0u);

    PathRegistry::global().record(path, PathSource::opened);
    const ipc::Reply store = call("get_native_store", {{"path", path}});
    ASSERT_EQ(store.kind, ipc::Reply::Kind::bytes) << store.text;
    const auto s = test_support::read_store(store.bytes);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->magic, native_store::STORE_MAGIC);
    EXPECT_EQ(s->project, 7u);
    EXPECT_EQ(s->unit, 0.001);
    EXPECT_EQ(nm::acquires(path), 1u) << "the store's acquisition stays for the page to release";

    // The text and closure commands read the entry that the store command left open. They add no
    // acquisition, so the single close further down is enough.
    const ipc::Reply text = call("native_entity_text", {{"path", path}, {"ids", {3}}});
    ASSERT_EQ(text.kind, ipc::Reply::Kind::bytes) << text.text;
    const auto records = test_support::read_entity_text(text.bytes);
    ASSERT_TRUE(records && records->size() == 1);
    EXPECT_EQ((*records)[0].keyword, "IFCWALL");
    const ipc::Reply closure = call("native_entity_closure", {{"path", path}, {"ids", {7}}});
    ASSERT_EQ(closure.kind, ipc::Reply::Kind::bytes) << closure.text;
    // The closure follows references from #7 to #9 and on to #12. #3 is not reached and stays out.
    EXPECT_EQ(test_support::read_entity_text(closure.bytes)->size(), 3u) << "#7, #9, #12";

    const ipc::Reply closed = call("native_model_close", {{"path", path}});
    EXPECT_EQ(closed.kind, ipc::Reply::Kind::json);
    EXPECT_EQ(closed.text, "null");
    EXPECT_EQ(error_text(call("native_entity_text", {{"path", path}, {"ids", {3}}})),
              "native model not open: " + path);
    EXPECT_EQ(nm::open_count(), 0u);
}

} // namespace
} // namespace quovix
