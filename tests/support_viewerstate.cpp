// Every test program that links this file (the viewer's and the program's) runs on one viewer
// state, as the program does.

#include <gtest/gtest.h>

#include <memory>

#include "viewer/ImagePreviewThread.h"

namespace {

class ViewerStateEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        state_ = std::make_unique<zv::TViewerState>();
        zv::InstallViewerState(state_.get());
    }
    void TearDown() override { state_.reset(); }

private:
    std::unique_ptr<zv::TViewerState> state_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ViewerStateEnvironment);

}  // namespace
