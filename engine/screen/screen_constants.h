#pragma once

namespace quillora::screen {

inline constexpr int SCREEN_FPS = 5;             // frame rate of the ffmpeg screen recorder
inline constexpr int SCREEN_MAX_WIDTH = 1280;    // widest picture the ffmpeg recorder writes
inline constexpr int VIDEO_FPS = 8;              // frame rate of the frame-grabbing recorder

}  // namespace quillora::screen
