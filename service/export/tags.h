#pragma once
// The tags that begin the export's journal lines.

namespace orlen {

inline constexpr char kExportSource[] = "[ExExportThread]";
inline constexpr char kExportInfo[] = "[ExExportThread][INFO]";
inline constexpr char kExportError[] = "[ExExportThread][ERROR]";
inline constexpr char kExportDebug[] = "[ExExportThread][DEBUG]";

}  // namespace orlen
