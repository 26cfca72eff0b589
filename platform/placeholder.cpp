// Keeps the library non-empty until its first class lands; remove once one does.
namespace qplatform_placeholder { int unused = 0; }
