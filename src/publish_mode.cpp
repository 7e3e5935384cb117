#include "publish_mode.h"

publish_mode choose_publish_mode(const publish_facts &facts)
{
    if (!facts.opened)
        return publish_mode::refuse;
    if (!facts.regular)
        return publish_mode::direct;
    if (!facts.temporary_beside) {
        // Only a folder that refuses new files by permission sends the copy
        // elsewhere, and only an older copy can then receive it.
        const bool elsewhere =
            facts.folder_refuses && facts.older_exists && facts.temporary_elsewhere;
        return elsewhere ? publish_mode::in_place : publish_mode::refuse;
    }
    if (!facts.older_exists)
        return publish_mode::replace;
    if (!facts.metadata_kept || facts.other_links || facts.rename_refused)
        return publish_mode::in_place;
    return publish_mode::replace;
}
