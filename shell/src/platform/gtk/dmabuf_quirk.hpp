#pragma once

namespace omvara {

// WebKitGTK's DMA-BUF renderer draws blank windows with NVIDIA's X11 driver, and on machines
// without a GPU render node (virtual displays such as Xvfb). Call before the first web view.
void avoid_blank_windows();

}  // namespace omvara
