#pragma once
// The tags that begin the import's journal lines.

namespace orlen {

inline constexpr char kImportSource[] = "[ExImportThread]";
inline constexpr char kImportInfo[] = "[ExImportThread][INFO]";
inline constexpr char kImportError[] = "[ExImportThread][ERROR]";
inline constexpr char kImportDebug[] = "[ExImportThread][DEBUG]";

}  // namespace orlen
