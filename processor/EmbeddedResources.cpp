/*
 * Compares the original file names in order and uses the index of the first match to fetch the
 * bytes by their generated resource name.
 */
#include "EmbeddedResources.h"

#include <BinaryData.h>

#include <cstring>

const char* findEmbeddedResource(const char* fileName, int& size) noexcept
{
    size = 0;
    if (fileName == nullptr)
        return nullptr;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (std::strcmp(BinaryData::originalFilenames[i], fileName) == 0)
            return BinaryData::getNamedResource(BinaryData::namedResourceList[i], size);
    return nullptr;
}
