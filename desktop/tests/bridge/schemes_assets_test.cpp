// The built-in front end: files packed by desktop/assets/pack_assets.py come back byte for byte
// with their MIME types, and the "quovix" scheme serves them with the isolation headers.
#include "base/assets/assets.hpp"
#include "bridge/schemes/schemes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <unistd.h>

namespace tessik::test::paths {
// The folder from which the packer's path, desktop/assets/pack_assets.py, is resolved.
extern const char* const source_dir;
}

namespace quovix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty result, not
// an error.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of files of every kind the front end ships, packed once for the whole suite.
class PackedFixture : public ::testing::Test {
protected:
    // Runs once before the suite's first test: writes the input files, runs the packer on them and
    // keeps the resulting bytes for every test to parse.
    static void SetUpTestSuite() {
        static std::atomic<int> serial{0};
        // The process id keeps parallel runs apart, the counter repeated set-ups within one
        // process.
        dir_ = new fs::path(
            fs::temp_directory_path() /
            ("quovix-assets-" + std::to_string(::getpid()) + "-" + std::to_string(serial++)));
        // Opening an output stream creates no folders, so those the files need are made first.
        fs::create_directories(*dir_ / "in/assets/fonts");
        fs::create_directories(*dir_ / "in/engine");

        // A fixed seed gives the same bytes on every run, so the size check on the archive cannot
        // vary.
        std::mt19937 rng(7);
        Bytes wasm(300'000); // several zstd blocks, mostly incompressible
        // About one byte in seven is forced to zero and the others are a second random draw, so
        // little of the file can shrink.
        for (auto& b : wasm) b = static_cast<std::uint8_t>(rng() % 7 == 0 ? 0 : rng());
        // Holds the expected content by archive path. A std::map iterates in sorted order, which
        // the check of the archive's path list relies on. It covers an empty file, a space in a
        // name, an upper-case extension and no extension at all.
        files_ = new std::map<std::string, Bytes>{
            {"index.html", bytes_of("<!doctype html><title>Front end</title>")},
            {"assets/app-3f2a.js", bytes_of("export const answer = 42;\n")},
            {"assets/worker.mjs", bytes_of("self.onmessage = () => {};\n")},
            {"assets/app.css", bytes_of("body { margin: 0 }\n")},
            {"assets/engine.wasm", wasm},
            // Where the front end's build puts the page's engine module.
            {"engine/tessik-web.wasm", Bytes{0x00, 'a', 's', 'm', 0x01, 0x00, 0x00, 0x00}},
            {"assets/fonts/inter.woff2", Bytes{'w', 'O', 'F', '2', 0, 1, 2}},
            {"assets/logo.svg", bytes_of("<svg xmlns='http://www.w3.org/2000/svg'/>")},
            {"assets/PHOTO.PNG", Bytes{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}},
            {"manifest.json", bytes_of("{\"name\":\"q\"}")},
            {"assets/space name.txt", bytes_of("spaced")},
            {"empty.js", {}},
            {"LICENSE", bytes_of("no extension")},
        };
        for (const auto& [path, content] : *files_) {
            std::ofstream out(*dir_ / "in" / path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(content.data()),
                      static_cast<std::streamsize>(content.size()));
        }
        const fs::path packer =
            fs::path(tessik::test::paths::source_dir) / "desktop/assets/pack_assets.py";
        // The single quotes keep a path with spaces as one argument for the shell.
        const std::string command = "python3 '" + packer.string() + "' --input '" +
                                    (*dir_ / "in").string() + "' --output '" +
                                    (*dir_ / "out.qpak").string() + "'";
        // The status is only stored here; SetUp checks it, so each test reports a failed packer
        // itself.
        pack_status_ = std::system(command.c_str());
        blob_ = new Bytes(read_bytes(*dir_ / "out.qpak"));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error code overload keeps a failed clean-up from throwing out of the tear-down.
        fs::remove_all(*dir_, ec);
        delete dir_;
        delete files_;
        delete blob_;
    }
    void SetUp() override {
        ASSERT_EQ(pack_status_, 0) << "the packer failed";
        // Each test parses the shared bytes anew and gets its own archive, while the bytes stay
        // alive until the suite ends.
        auto parsed = assets::Archive::parse(*blob_);
        ASSERT_TRUE(parsed) << parsed.error();
        archive_ = *parsed;
    }

    static inline fs::path* dir_ = nullptr;
    static inline std::map<std::string, Bytes>* files_ = nullptr;
    static inline Bytes* blob_ = nullptr;
    // Starts as a failure, so a packer that never ran is not taken for one that succeeded.
    static inline int pack_status_ = -1;
    assets::Archive archive_;
};

TEST_F(PackedFixture, EveryFileRoundTrips) {
    ASSERT_EQ(archive_.size(), files_->size());
    std::vector<std::string_view> expected_paths;
    for (const auto& [path, content] : *files_) {
        SCOPED_TRACE(path);
        // Views into the map's keys, which stay valid because the map is not changed while the
        // tests run.
        expected_paths.push_back(path);
        auto asset = archive_.find(path);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->bytes, content);
    }
    EXPECT_EQ(archive_.paths(), expected_paths); // sorted, '/'-separated, relative
    // The whole archive is compressed: the mostly random wasm dominates, the rest shrinks.
    EXPECT_LT(blob_->size(), 300'000u + 2'000u);
}

TEST_F(PackedFixture, MimeTypesFollowTheExtension) {
    // The extension is matched without regard to case, as PHOTO.PNG shows, and a name without one
    // falls back to application/octet-stream.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"assets/app-3f2a.js", "text/javascript; charset=utf-8"},
        {"assets/worker.mjs", "text/javascript; charset=utf-8"},
        {"assets/app.css", "text/css; charset=utf-8"},
        {"assets/engine.wasm", "application/wasm"},
        {"engine/tessik-web.wasm", "application/wasm"},
        {"assets/fonts/inter.woff2", "font/woff2"},
        {"assets/logo.svg", "image/svg+xml"},
        {"assets/PHOTO.PNG", "image/png"},
        {"manifest.json", "application/json"},
        {"LICENSE", "application/octet-stream"},
    };
    for (auto [path, mime] : cases) {
        SCOPED_TRACE(path);
        auto asset = archive_.find(path);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->mime, mime);
    }
}

// The archive neither normalises nor guesses: a leading slash, other case, a folder name or a dot
// segment finds nothing, so a caller has to pass the stored path exactly.
TEST_F(PackedFixture, LookupIsExact) {
    for (auto path : {"/index.html", "INDEX.HTML", "assets", "assets/", "./index.html",
                      "assets/../index.html", ""}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(archive_.find(path));
    }
}

// Builds a request with its address already split. "/assets/engine.wasm?v=2" gives the path
// "/assets/engine.wasm" and the query "v=2", while the uri keeps both. Percent escapes are left
// for the scheme to decode.
shell::SchemeRequest get(std::string path) {
    shell::SchemeRequest r;
    r.uri = "quovix://localhost" + path;
    r.method = "GET";
    auto q = path.find('?');
    r.path = path.substr(0, q);
    if (q != std::string::npos) r.query = path.substr(q + 1);
    return r;
}

std::map<std::string, std::string> headers_of(const shell::SchemeResponse& r) {
    std::map<std::string, std::string> out;
    // emplace refuses a name it already holds, so a header sent twice fails here instead of
    // vanishing in the map.
    for (const auto& h : r.headers) EXPECT_TRUE(out.emplace(h.name, h.value).second) << h.name;
    return out;
}

TEST_F(PackedFixture, AppSchemeServesFilesWithIsolationHeaders) {
    // "/" stands for index.html, the query plays no part in finding the file, and %20 becomes a
    // space before the lookup. An empty file is still a 200.
    const std::pair<std::string, std::string> cases[] = {
        {"/", "index.html"},
        {"/index.html", "index.html"},
        {"/assets/engine.wasm?v=2", "assets/engine.wasm"},
        {"/engine/tessik-web.wasm", "engine/tessik-web.wasm"},
        {"/assets/space%20name.txt", "assets/space name.txt"},
        {"/empty.js", "empty.js"},
    };
    for (const auto& [path, file] : cases) {
        SCOPED_TRACE(path);
        auto r = schemes::app(archive_, get(path));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, files_->at(file));
        auto headers = headers_of(r);
        // Exactly the four headers checked below, so one added to the scheme has to be added here
        // as well.
        EXPECT_EQ(headers.size(), 4u);
        EXPECT_EQ(headers["Content-Type"], archive_.find(file)->mime);
        // Every file carries the policy; only a page has its inline scripts hashed.
        const bool page = archive_.find(file)->mime.starts_with("text/html");
        // For a file that is not a page the view has length 0, so the expected policy is the one
        // without script hashes.
        const std::string_view text(reinterpret_cast<const char*>(r.body.data()),
                                    page ? r.body.size() : 0);
        EXPECT_EQ(headers["Content-Security-Policy"], schemes::page_security_policy(text));
        EXPECT_EQ(headers["Cross-Origin-Opener-Policy"], "same-origin");
        EXPECT_EQ(headers["Cross-Origin-Embedder-Policy"], "require-corp");
    }
}

// The side panels frame plugin pages that send no resource policy: their page is not isolated
// and may frame http(s); every other role, and every file that is no page, stays isolated.
TEST_F(PackedFixture, OnlyTheSidePanelPagesGoWithoutTheEmbedderPolicy) {
    // The parameter must be named exactly panel and its value be exactly left or right, wherever
    // it stands in the query. The last case asks for a script with panel=right, and it stays
    // isolated because it is not a page.
    const std::pair<std::string, bool> cases[] = {
        {"/index.html?panel=right", false},
        {"/index.html?panel=left&verify=1", false},
        {"/?embedded=1&panel=left", false},
        {"/index.html", true},
        {"/index.html?panel=settings", true},
        {"/index.html?panel=marketplace&side=right", true},
        {"/index.html?panel=rightx", true},
        {"/index.html?xpanel=right", true},
        {"/index.html?panel=Right", true},
        {"/empty.js?panel=right", true},
    };
    for (const auto& [path, isolated] : cases) {
        SCOPED_TRACE(path);
        auto r = schemes::app(archive_, get(path));
        ASSERT_EQ(r.status, 200);
        auto headers = headers_of(r);
        // Asked with contains first, because operator[] would insert an empty entry for a header
        // that is absent.
        EXPECT_EQ(headers.contains("Cross-Origin-Embedder-Policy"), isolated);
        if (isolated) EXPECT_EQ(headers["Cross-Origin-Embedder-Policy"], "require-corp");
        EXPECT_EQ(headers["Cross-Origin-Opener-Policy"], "same-origin");
        const std::string& policy = headers["Content-Security-Policy"];
        // The two frame-src forms exclude each other: exactly the pages without the embedder
        // policy may frame http and https.
        EXPECT_EQ(policy.find("frame-src http: https:;") != std::string::npos, !isolated) << policy;
        EXPECT_EQ(policy.find("frame-src 'none'") != std::string::npos, isolated) << policy;
        // Plugin frames or not, the page's own scripts are still the only ones that run.
        EXPECT_NE(policy.find("object-src 'none'"), std::string::npos) << policy;
        // Equal offsets mean that the first script-src in the policy opens with exactly these
        // sources.
        EXPECT_EQ(policy.find("script-src 'self' 'wasm-unsafe-eval' blob:") , policy.find("script-src"));
    }
}

TEST_F(PackedFixture, AppSchemeAnswers404ForUnknownPaths) {
    // Covers a missing file, a folder, a percent escape cut short, wrong case, a parent segment
    // and a doubled slash. None is repaired into a path that exists.
    for (auto path : {"/missing.js", "/assets/", "/assets/space name%2", "/INDEX.HTML",
                      "/../index.html", "//index.html"}) {
        SCOPED_TRACE(path);
        auto r = schemes::app(archive_, get(path));
        EXPECT_EQ(r.status, 404);
    }
    // An empty archive (a broken build) answers 404 rather than failing.
    EXPECT_EQ(schemes::app(assets::Archive{}, get("/")).status, 404);
}

TEST_F(PackedFixture, DamagedArchivesAreRefused) {
    const Bytes& good = *blob_;
    // Copies the first n bytes; n must not exceed the size of the archive.
    auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + n); };

    Bytes bad_magic = good;
    bad_magic[0] = 'X';
    Bytes bad_version = good;
    bad_version[4] = 2;
    // The cuts run from nothing at all to a single missing byte, so parse has to notice even an
    // archive that is one byte short.
    for (const Bytes& blob :
         {bad_magic, bad_version, cut(0), cut(10), cut(40), cut(good.size() - 1)}) {
        EXPECT_FALSE(assets::Archive::parse(blob));
    }
}

TEST_F(PackedFixture, ACorruptFrameIsNotServed) {
    Bytes damaged = *blob_;
    // The wasm's frame is most of the data; its checksum catches the flipped bytes.
    for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] ^= 0x5a;
    // Parsing still succeeds, since the damage lies in a frame's data; it shows only when find
    // unpacks that entry.
    auto archive = assets::Archive::parse(damaged);
    ASSERT_TRUE(archive);
    auto asset = archive->find("assets/engine.wasm");
    EXPECT_FALSE(asset);
    EXPECT_TRUE(archive->find("index.html")); // other entries are untouched
}

} // namespace
} // namespace quovix
