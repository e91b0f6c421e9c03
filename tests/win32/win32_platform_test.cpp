// The Windows platform layer: work memory is moveable global memory locked at once, found again from
// its address, and refused when the fault seam says so; the probe answers as the processor does.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/context.h"
#include "platform/platform.h"

namespace {

UINT LockCount(HGLOBAL handle) { return GlobalFlags(handle) & GMEM_LOCKCOUNT; }

TEST(Win32Memory, BlocksAreMoveableGlobalMemoryFoundAgainFromTheirAddress) {
    for (size_t size : {size_t{1}, size_t{81}, size_t{6431}, size_t{1} << 22}) {
        SCOPED_TRACE(size);
        orvelin::platform::MemoryHandle handle = orvelin::platform::AllocMoveable(size);
        ASSERT_NE(handle, nullptr);
        EXPECT_GE(GlobalSize(handle), size);
        EXPECT_EQ(LockCount(handle), 0u);

        void* address = orvelin::platform::Lock(handle);
        ASSERT_NE(address, nullptr);
        EXPECT_NE(address, handle) << "a moveable block's handle is not its address";
        EXPECT_EQ(LockCount(handle), 1u);
        EXPECT_EQ(orvelin::platform::HandleFromAddress(address), handle);

        orvelin::platform::Unlock(handle);
        EXPECT_EQ(LockCount(handle), 0u);
        orvelin::platform::Free(handle);
    }
}

TEST(Win32Memory, TheFaultSeamRefusesExactlyTheArmedRequest) {
    orvelin::platform::FailNthRequest(2);
    orvelin::platform::MemoryHandle first = orvelin::platform::AllocMoveable(16);
    orvelin::platform::MemoryHandle second = orvelin::platform::AllocMoveable(16);
    orvelin::platform::MemoryHandle third = orvelin::platform::AllocMoveable(16);
    orvelin::platform::FailNthRequest(0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    orvelin::platform::Free(first);
    orvelin::platform::Free(third);
}

TEST(Win32Memory, AnOpenContextHoldsTwoLockedBlocksAndCloseReleasesThem) {
    OrvelinContext* context = CreateOrvelinContext();
    ASSERT_NE(context, nullptr);
    BinarizeParams p{};
    p.outputBytes = 1;
    p.bitsPerPixel = 24;
    p.blockSize = 9;
    p.width = 100;
    p.height = 50;
    p.srcPitch = 300;
    p.dstPitch = 100;
    ASSERT_EQ(OpenOrvelinContext(context, &p, sizeof p), ORVELIN_OK);
    std::vector<HGLOBAL> handles;
    for (uint8_t* buffer : {context->edgeMask, context->resultImage}) {
        HGLOBAL handle = GlobalHandle(buffer);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(LockCount(handle), 1u);
        EXPECT_GE(GlobalSize(handle), size_t{309 * 59});
        handles.push_back(handle);
    }
    // A 24-bit page takes its gray block from the same heap and gives it back before returning.
    std::vector<uint8_t> page(300 * 50, 90), out(100 * 50);
    ASSERT_EQ(SetOrvelinSequence(context, ORVELIN_SEQUENCE_MMX), ORVELIN_OK);
    orvelin::platform::FailNthRequest(1);
    EXPECT_EQ(DoOrvelinContext(context, page.data(), out.data()), ORVELIN_ERROR_NO_MEMORY);
    orvelin::platform::FailNthRequest(0);
    EXPECT_EQ(DoOrvelinContext(context, page.data(), out.data()), ORVELIN_OK);
    EXPECT_EQ(orvelin::platform::RequestsSinceArmed(), 1);

    EXPECT_EQ(CloseOrvelinContext(context), ORVELIN_OK);
    EXPECT_EQ(context->edgeMask, nullptr);
    EXPECT_EQ(context->resultImage, nullptr);
    DestroyOrvelinContext(context);
}

TEST(Win32Probe, EveryProcessorThatRunsThisReportsMmxWithoutTheDebugText) {
    std::string debug;
    SetOrvelinDebugHandler([](void* user, const char* text) { *static_cast<std::string*>(user) += text; }, &debug);
    const int mmx = orvelin::HasMmx();
    SetOrvelinDebugHandler(nullptr, nullptr);
    EXPECT_EQ(mmx, 1);
    EXPECT_EQ(debug, "");
    // Without a handler the text would go to OutputDebugStringA, which returns with no debugger.
    orvelin::platform::DefaultDebugText("win32_platform_test: OutputDebugStringA returns\n");
}

}  // namespace
