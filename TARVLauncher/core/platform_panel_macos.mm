// The system's folder panel (macOS only; written for review, not compiled on Linux).
#include "platform.h"

#import <AppKit/AppKit.h>

namespace tarv::platform {

std::optional<std::optional<QString>> runNativeFolderPanel(const QString& title, const QString& message,
                                                           const QString& prompt, const QString& startFolder) {
    @autoreleasepool {
        NSOpenPanel* panel = [NSOpenPanel openPanel];
        panel.title = title.toNSString();
        panel.message = message.toNSString();
        panel.prompt = prompt.toNSString();
        panel.canChooseDirectories = YES;
        panel.canChooseFiles = NO;
        panel.allowsMultipleSelection = NO;
        if (!startFolder.isEmpty()) panel.directoryURL = [NSURL fileURLWithPath:startFolder.toNSString() isDirectory:YES];
        if ([panel runModal] != NSModalResponseOK || panel.URLs.count == 0) return std::optional<QString>();
        return std::optional<QString>(QString::fromNSString(panel.URLs.firstObject.path));
    }
}

}  // namespace tarv::platform
