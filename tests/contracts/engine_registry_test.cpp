/*
 * Checks EngineRegistry through a fake plugin that returns one candidate per given confidence,
 * named id#index. detect must merge all plugins' candidates best confidence first, keeping
 * registration order and each plugin's own order on ties. find must match ids exactly and return
 * the first of equal ones, and add must drop null. Plugins must be destroyed in registration order
 * both when a registry dies and when the shared instance is cleared.
 */
#include "contracts/engine_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace velkoran {
namespace {

// Answers every folder with one candidate per listed confidence; records its destruction.
class FakePlugin final : public IEnginePlugin {
  public:
    // destroyed is optional; when given, it must outlive the plugin, since the destructor appends
    // the id to it.
    FakePlugin(std::string id, std::vector<int> confidences, std::vector<std::string>* destroyed = nullptr)
        : id_(std::move(id)), confidences_(std::move(confidences)), destroyed_(destroyed) {}
    ~FakePlugin() override {
        if (destroyed_ != nullptr) destroyed_->push_back(id_);
    }

    std::string id() const override { return id_; }
    std::string display_name() const override { return "Fake " + id_; }
    // The folder and file system are not read: every call gives the same candidates, with index i
    // carrying confidences_[i], so game_id tells both the plugin and the position.
    std::vector<GameCandidate> detect(const std::filesystem::path& folder, FileSystem& fs) override {
        std::vector<GameCandidate> result;
        for (std::size_t i = 0; i < confidences_.size(); ++i) {
            GameCandidate c;
            c.engine_id = id_;
            c.game_id = id_ + "#" + std::to_string(i);
            c.game_dir = folder;
            c.confidence = confidences_[i];
            result.push_back(c);
        }
        return result;
    }
    // create is never exercised here and only returns null.
    std::unique_ptr<IGameEngine> create(const GameCandidate&, Backend&) override { return nullptr; }

  private:
    std::string id_;
    std::vector<int> confidences_;
    std::vector<std::string>* destroyed_;
};

TEST(EngineRegistryTest, DetectOrdersByConfidenceAndKeepsRegistrationOrderOnTies) {
    struct PluginSpec {
        std::string id;
        std::vector<int> confidences;
    };
    struct Case {
        const char* name;
        std::vector<PluginSpec> plugins;
        std::vector<std::string> expected;  // game ids, best first
    };
    // Worked case "negative after zero": a answers -5 and 0, b answers -1, so the order is a#1
    // (0), b#0 (-1), a#0 (-5).
    const Case cases[] = {
        {"empty registry", {}, {}},
        {"no answers", {{"a", {}}, {"b", {}}}, {}},
        {"tie goes to the earlier plugin", {{"a", {100}}, {"b", {100}}}, {"a#0", "b#0"}},
        {"higher confidence beats registration", {{"a", {10}}, {"b", {40}}}, {"b#0", "a#0"}},
        {"one plugin's answers sorted", {{"a", {10, 100, 40}}}, {"a#1", "a#2", "a#0"}},
        {"a plugin's own order kept on ties", {{"a", {40, 40}}, {"b", {40}}}, {"a#0", "a#1", "b#0"}},
        {"negative after zero", {{"a", {-5, 0}}, {"b", {-1}}}, {"a#1", "b#0", "a#0"}},
        {"mixed", {{"a", {10, 100}}, {"b", {100, 10}}, {"c", {40}}}, {"a#1", "b#0", "c#0", "a#0", "b#1"}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Enough equal answers that an unstable sort would reorder them.
    Case many{"many ties", {{"a", {}}, {"b", {}}}, {}};
    // Answer i goes to plugin i % 2 and scores 40 when i % 3 == 0, else 10; a gets i = 0, 2, ...,
    // 22, so its indexes 0, 3, 6 and 9 score 40, and b gets i = 1, 3, ..., 23, so its indexes 1,
    // 4, 7 and 10 do.
    for (int i = 0; i < 24; ++i) {
        many.plugins[static_cast<std::size_t>(i % 2)].confidences.push_back(i % 3 == 0 ? 40 : 10);
    }
    // The expected list is built in the order detect must give: all 40s before all 10s, a before b
    // within a score, and ascending index within a plugin, so it starts a#0, a#3, a#6, a#9, b#1,
    // b#4.
    for (int confidence : {40, 10}) {
        for (std::size_t p = 0; p < 2; ++p) {
            const std::vector<int>& answers = many.plugins[p].confidences;
            for (std::size_t i = 0; i < answers.size(); ++i) {
                if (answers[i] == confidence)
                    many.expected.push_back(many.plugins[p].id + "#" + std::to_string(i));
            }
        }
    }
    all.push_back(many);

    StdFileSystem fs;
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        // A fresh registry per case keeps one case's plugins out of the next.
        EngineRegistry registry;
        for (const PluginSpec& spec : c.plugins) {
            registry.add(std::make_unique<FakePlugin>(spec.id, spec.confidences));
        }
        std::vector<std::string> got;
        for (const GameCandidate& candidate : registry.detect("/some/folder", fs)) {
            EXPECT_EQ(candidate.game_dir, "/some/folder");
            got.push_back(candidate.game_id);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(EngineRegistryTest, FindMatchesTheIdExactly) {
    EngineRegistry registry;
    EXPECT_EQ(registry.find("tamrel_engine"), nullptr);
    // A null plugin is ignored, not counted.
    registry.add(nullptr);
    EXPECT_EQ(registry.size(), 0u);

    registry.add(std::make_unique<FakePlugin>("tamrel_engine", std::vector<int>{}));
    registry.add(std::make_unique<FakePlugin>("gorvath_engine", std::vector<int>{}));
    // A duplicate id is still accepted, so size reaches 3.
    registry.add(std::make_unique<FakePlugin>("gorvath_engine", std::vector<int>{}));
    registry.add(nullptr);
    ASSERT_EQ(registry.size(), 3u);

    EXPECT_EQ(registry.find("tamrel_engine"), registry.plugins()[0].get());
    EXPECT_EQ(registry.find("gorvath_engine"), registry.plugins()[1].get()) << "the first of equal ids";
    // Other letter case, trailing spaces, prefixes and the empty id all miss.
    for (const char* other : {"Tamrel_engine", "TAMREL_ENGINE", "tamrel_engine ", "tamrel", ""}) {
        EXPECT_EQ(registry.find(other), nullptr) << "id \"" << other << "\"";
    }
}

TEST(EngineRegistryTest, PluginsAreDeletedInRegistrationOrder) {
    std::vector<std::string> destroyed;
    {
        EngineRegistry registry;
        for (const char* id : {"first", "second", "third"}) {
            registry.add(std::make_unique<FakePlugin>(id, std::vector<int>{}, &destroyed));
        }
    }
    EXPECT_EQ(destroyed, (std::vector<std::string>{"first", "second", "third"}));

    destroyed.clear();
    // instance returns one shared registry; clearing it at the end leaves it empty for any later
    // user in this process.
    EngineRegistry& shared = EngineRegistry::instance();
    EXPECT_EQ(&shared, &EngineRegistry::instance());
    shared.add(std::make_unique<FakePlugin>("a", std::vector<int>{}, &destroyed));
    shared.add(std::make_unique<FakePlugin>("b", std::vector<int>{}, &destroyed));
    shared.clear();
    EXPECT_EQ(destroyed, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(shared.size(), 0u);
}

}  // namespace
}  // namespace velkoran
