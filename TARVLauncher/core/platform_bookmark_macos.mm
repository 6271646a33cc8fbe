// Security-scoped folder bookmarks (macOS only; written for review, not compiled on Linux).
#include "platform.h"

#import <Foundation/Foundation.h>

namespace tarv::platform {

std::optional<QByteArray> createBookmark(const QString& folder) {
    @autoreleasepool {
        NSURL* url = [NSURL fileURLWithPath:folder.toNSString() isDirectory:YES];
        NSError* error = nil;
        NSData* data = [url bookmarkDataWithOptions:NSURLBookmarkCreationWithSecurityScope
                     includingResourceValuesForKeys:nil
                                      relativeToURL:nil
                                              error:&error];
        if (!data) return std::nullopt;
        return QByteArray::fromNSData(data);
    }
}

std::optional<ResolvedBookmark> resolveBookmark(const QByteArray& bookmark) {
    @autoreleasepool {
        BOOL stale = NO;
        NSError* error = nil;
        NSURL* url = [NSURL URLByResolvingBookmarkData:bookmark.toNSData()
                                               options:NSURLBookmarkResolutionWithSecurityScope |
                                                       NSURLBookmarkResolutionWithoutUI
                                         relativeToURL:nil
                                   bookmarkDataIsStale:&stale
                                                 error:&error];
        if (!url) return std::nullopt;
        // Access stays open for the life of the launcher, which reads the dump until it quits.
        [url startAccessingSecurityScopedResource];
        return ResolvedBookmark{QString::fromNSString(url.path), stale == YES};
    }
}

}  // namespace tarv::platform
