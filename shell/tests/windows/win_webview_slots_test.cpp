// The slot of every WebView2 method the window calls or implements, as our
// declarations (src/win/webview2.hpp) place them, against the slot numbers
// counted in Microsoft's published interface order (IUnknown's three methods
// first). A call through an object whose table entries report their own
// index tells which slot the compiler picked for a method. The stand-in
// runtime is built from the same declarations, so only this comparison with
// the published order can catch a method left out or misplaced.

#include <array>
#include <utility>

#include <gtest/gtest.h>

#include "webview2.hpp"

namespace zentarix::shell::webview2 {
namespace {

// Written by whichever table entry a call lands in; slot_of sets it to -1 first, so -1 after a
// call means no entry of the table ran.
int called_slot = -1;

// Each instantiation is a separate function that knows only its own N, so the value it records
// names the table position the call was routed through.
template <int N>
HRESULT STDMETHODCALLTYPE report_slot(void*) {
  called_slot = N;
  return S_OK;
}

// Expands the index sequence into one entry per index, entry i pointing at report_slot<i>; with
// the 64 indices slot_of passes, any slot from 0 to 63 can be measured, and the highest one
// checked here is 57.
template <int... N>
std::array<void*, sizeof...(N)> make_table(std::integer_sequence<int, N...>) {
  return {reinterpret_cast<void*>(&report_slot<N>)...};
}

// Its only member sits at the start of the object, where a call through an interface pointer reads
// the table of entries, so every method call through the cast pointer lands in one of the
// report_slot functions.
struct FakeObject {
  void** table;
};

// The slot a call through `Interface` lands in.
template <class Interface, class Call>
int slot_of(Call call) {
  // Static, so the table is built once per instantiation and outlives the call made through it.
  static auto table = make_table(std::make_integer_sequence<int, 64>{});
  FakeObject fake{table.data()};
  called_slot = -1;
  // The lambda's call compiles to a jump through whichever slot the declarations give that method;
  // the entry there records its own index.
  call(reinterpret_cast<Interface*>(&fake));
  return called_slot;
}

// The published order counts IUnknown's methods as slots 0 to 2; gaps such as 6 between Navigate
// and add_NavigationStarting belong to methods the window neither calls nor implements, which must
// still be declared in place, or every later slot shifts.
TEST(WebViewSlots, ViewMethodsSitWhereThePublishedOrderPutsThem) {
  EXPECT_EQ(slot_of<ICoreWebView2>([](auto* v) { v->get_Source(nullptr); }), 4);
  EXPECT_EQ(slot_of<ICoreWebView2>([](auto* v) { v->Navigate(nullptr); }), 5);
  EXPECT_EQ(slot_of<ICoreWebView2>([](auto* v) { v->add_NavigationStarting(nullptr, nullptr); }), 7);
  EXPECT_EQ(slot_of<ICoreWebView2>([](auto* v) { v->AddScriptToExecuteOnDocumentCreated(nullptr, nullptr); }), 27);
  EXPECT_EQ(slot_of<ICoreWebView2>([](auto* v) { v->PostWebMessageAsString(nullptr); }), 33);
  EXPECT_EQ(slot_of<ICoreWebView2>([](auto* v) { v->add_WebMessageReceived(nullptr, nullptr); }), 34);
  EXPECT_EQ(slot_of<ICoreWebView2>([](auto* v) { v->add_NewWindowRequested(nullptr, nullptr); }), 44);
  EXPECT_EQ(slot_of<ICoreWebView2>([](auto* v) { v->add_WebResourceRequested(nullptr, nullptr); }), 55);
  EXPECT_EQ(slot_of<ICoreWebView2>([](auto* v) { v->AddWebResourceRequestedFilter(nullptr, kWebResourceContextDocument); }), 57);
}

// CreateCoreWebView2Controller is the first method after IUnknown's three, hence slot 3.
TEST(WebViewSlots, ControllerAndEnvironmentMethods) {
  EXPECT_EQ(slot_of<ICoreWebView2Controller>([](auto* c) { c->put_IsVisible(TRUE); }), 4);
  EXPECT_EQ(slot_of<ICoreWebView2Controller>([](auto* c) { c->get_Bounds(nullptr); }), 5);
  EXPECT_EQ(slot_of<ICoreWebView2Controller>([](auto* c) { c->put_Bounds(RECT{}); }), 6);
  EXPECT_EQ(slot_of<ICoreWebView2Controller>([](auto* c) { c->NotifyParentWindowPositionChanged(); }), 23);
  EXPECT_EQ(slot_of<ICoreWebView2Controller>([](auto* c) { c->Close(); }), 24);
  EXPECT_EQ(slot_of<ICoreWebView2Controller>([](auto* c) { c->get_CoreWebView2(nullptr); }), 25);
  EXPECT_EQ(slot_of<ICoreWebView2Environment>([](auto* e) { e->CreateCoreWebView2Controller(nullptr, nullptr); }), 3);
  EXPECT_EQ(slot_of<ICoreWebView2Environment>(
                [](auto* e) { e->CreateWebResourceResponse(nullptr, 0, nullptr, nullptr, nullptr); }),
            4);
}

// Each argument interface here also starts its own methods at slot 3, right after IUnknown's.
TEST(WebViewSlots, EventArgumentsAndDeferral) {
  EXPECT_EQ(slot_of<ICoreWebView2WebMessageReceivedEventArgs>([](auto* a) { a->get_Source(nullptr); }), 3);
  EXPECT_EQ(slot_of<ICoreWebView2WebMessageReceivedEventArgs>([](auto* a) { a->TryGetWebMessageAsString(nullptr); }), 5);
  EXPECT_EQ(slot_of<ICoreWebView2NavigationStartingEventArgs>([](auto* a) { a->get_Uri(nullptr); }), 3);
  EXPECT_EQ(slot_of<ICoreWebView2NavigationStartingEventArgs>([](auto* a) { a->get_IsUserInitiated(nullptr); }), 4);
  EXPECT_EQ(slot_of<ICoreWebView2NavigationStartingEventArgs>([](auto* a) { a->get_IsRedirected(nullptr); }), 5);
  EXPECT_EQ(slot_of<ICoreWebView2NavigationStartingEventArgs>([](auto* a) { a->put_Cancel(TRUE); }), 8);
  EXPECT_EQ(slot_of<ICoreWebView2NewWindowRequestedEventArgs>([](auto* a) { a->get_Uri(nullptr); }), 3);
  EXPECT_EQ(slot_of<ICoreWebView2NewWindowRequestedEventArgs>([](auto* a) { a->put_Handled(TRUE); }), 6);
  EXPECT_EQ(slot_of<ICoreWebView2WebResourceRequestedEventArgs>([](auto* a) { a->get_Request(nullptr); }), 3);
  EXPECT_EQ(slot_of<ICoreWebView2WebResourceRequestedEventArgs>([](auto* a) { a->put_Response(nullptr); }), 5);
  EXPECT_EQ(slot_of<ICoreWebView2WebResourceRequestedEventArgs>([](auto* a) { a->GetDeferral(nullptr); }), 6);
  EXPECT_EQ(slot_of<ICoreWebView2WebResourceRequest>([](auto* r) { r->get_Uri(nullptr); }), 3);
  EXPECT_EQ(slot_of<ICoreWebView2WebResourceRequest>([](auto* r) { r->get_Method(nullptr); }), 5);
  EXPECT_EQ(slot_of<ICoreWebView2Deferral>([](auto* d) { d->Complete(); }), 3);
}

// Each handler interface is IUnknown plus a single Invoke, so Invoke is index 3, the fourth slot,
// counting from zero.
TEST(WebViewSlots, HandlersInvokeThroughTheirFourthSlot) {
  EXPECT_EQ(slot_of<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>([](auto* h) { h->Invoke(S_OK, nullptr); }), 3);
  EXPECT_EQ(slot_of<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>([](auto* h) { h->Invoke(S_OK, nullptr); }), 3);
  EXPECT_EQ(slot_of<ICoreWebView2WebMessageReceivedEventHandler>([](auto* h) { h->Invoke(nullptr, nullptr); }), 3);
  EXPECT_EQ(slot_of<ICoreWebView2NavigationStartingEventHandler>([](auto* h) { h->Invoke(nullptr, nullptr); }), 3);
  EXPECT_EQ(slot_of<ICoreWebView2NewWindowRequestedEventHandler>([](auto* h) { h->Invoke(nullptr, nullptr); }), 3);
  EXPECT_EQ(slot_of<ICoreWebView2WebResourceRequestedEventHandler>([](auto* h) { h->Invoke(nullptr, nullptr); }), 3);
  EXPECT_EQ(slot_of<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                [](auto* h) { h->Invoke(S_OK, nullptr); }),
            3);
}

// The IIDs as the reference writes them.
TEST(WebViewSlots, InterfaceIdsReadAsPublished) {
  // StringFromGUID2 writes the braced, upper-case form; the buffer of 64 holds it with room to
  // spare, and narrowing each character keeps it because GUID text is only hex digits, braces and
  // hyphens.
  const auto text = [](const GUID& id) {
    wchar_t buffer[64] = {};
    StringFromGUID2(id, buffer, 64);
    std::string ascii;
    for (const wchar_t* c = buffer; *c != 0; ++c) ascii.push_back(static_cast<char>(*c));
    return ascii;
  };
  // Comparing text rather than GUID structures makes a mismatch print both forms readably.
  EXPECT_EQ(text(IID_ICoreWebView2), "{76ECEACB-0462-4D94-AC83-423A6793775E}");
  EXPECT_EQ(text(IID_ICoreWebView2Controller), "{4D00C0D1-9434-4EB6-8078-8697A560334F}");
  EXPECT_EQ(text(IID_ICoreWebView2Environment), "{B96D755E-0319-4E92-A296-23436F46A1FC}");
  EXPECT_EQ(text(IID_EnvironmentCompletedHandler), "{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}");
  EXPECT_EQ(text(IID_ControllerCompletedHandler), "{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}");
  EXPECT_EQ(text(IID_WebMessageReceivedEventHandler), "{57213F19-00E6-49FA-8E07-898EA01ECBD2}");
  EXPECT_EQ(text(IID_NavigationStartingEventHandler), "{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}");
  EXPECT_EQ(text(IID_NewWindowRequestedEventHandler), "{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}");
  EXPECT_EQ(text(IID_WebResourceRequestedEventHandler), "{AB00B74C-15F1-4646-80E8-E76341D25D71}");
  EXPECT_EQ(text(IID_ScriptAddedCompletedHandler), "{B99369F3-9B11-47B5-BC6F-8E7895FCEA17}");
}

}  // namespace
}  // namespace zentarix::shell::webview2
