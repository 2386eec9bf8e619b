/*
 * Runs the cutter alignment in guarded steps: the feature test, the status check, the loading of
 * the patterns and then the page walk, which starts from reset pages and values. The first step
 * that fails ends the flow.
 */
#include "cutter_align_flow.h"

#include "align_walk.h"

using namespace align;

namespace {
constexpr WORD kCutterCancelled = 1, kCutterFailed = 10;
}

WORD CCutterAlignFlow::Run() {
    owner = context->owner;
    if (!CutterAlignEnabled(context->resourceModule)) {
        context->resultWord = kCutterCancelled;
        return kCutterCancelled;
    }
    if (WORD r = statusCheck())
        return r;
    if (!patterns.Load(context))
        return finish(kCutterFailed);
    RunPages();
    return context->resultWord;
}

WORD CCutterAlignFlow::RunPages() {
    patterns.ResetPages();
    values.Reset();
    // Reset before and after the walk, so that no item index outlives it.
    ItemIndexCounter() = -1;
    const WORD result = UtAlignWalk<CCutterAlignPageDialog>(*context, owner, patterns, values, nullptr);
    ItemIndexCounter() = -1;
    return finish(result);
}
