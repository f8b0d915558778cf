// The program's large step objects reuse their thread's freed blocks: the next objects take
// the blocks the last ones left, a thread keeps no more than a few, and what it keeps is freed
// when the thread ends (the sanitizer build's leak check sees any block left behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "program/recycled.hpp"

namespace {

namespace recycled = tessik::geometry::program::recycled;

struct Step {
    std::array<char, 1500> payload{};
    static void* operator new(std::size_t size) { return recycled::take<Step>(size); }
    static void operator delete(void* block, std::size_t size) {
        recycled::give<Step>(block, size);
    }
};

std::set<const void*> addresses(const std::vector<std::unique_ptr<Step>>& steps) {
    std::set<const void*> out;
    for (const auto& s : steps) out.insert(s.get());
    return out;
}

TEST(RecycledBlocks, ThreadsReuseTheBlocksOfTheirLastObjects) {
    const auto on_a_thread = [] {
        std::vector<std::unique_ptr<Step>> steps;
        for (int i = 0; i < 3; ++i) steps.push_back(std::make_unique<Step>());
        const std::set<const void*> first = addresses(steps);
        steps.clear();
        for (int i = 0; i < 3; ++i) steps.push_back(std::make_unique<Step>());
        EXPECT_EQ(addresses(steps), first);
        // More objects than a thread keeps blocks for: all of them are freed, a few are kept.
        steps.clear();
        for (std::size_t i = 0; i < 3 * recycled::KEPT_BLOCKS; ++i)
            steps.push_back(std::make_unique<Step>());
        const std::set<const void*> many = addresses(steps);
        steps.clear();
        for (std::size_t i = 0; i < recycled::KEPT_BLOCKS; ++i)
            steps.push_back(std::make_unique<Step>());
        for (const auto& s : steps) EXPECT_TRUE(many.contains(s.get()));
        steps.clear();
        // A block freed here goes to this thread's spares however it was made.
        Step* other = nullptr;
        std::thread([&other] { other = new Step; }).join();
        delete other;
    };
    std::thread(on_a_thread).join();
    std::thread(on_a_thread).join();
    on_a_thread();
}

} // namespace
