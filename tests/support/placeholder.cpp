// Keeps the support library non-empty before any helper lands.
namespace vozi_test_support_anchor {
int Anchor() { return 0; }
}  // namespace vozi_test_support_anchor
