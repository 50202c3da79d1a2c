#pragma once

// The one clock of the editor: seconds of the framework's high-resolution millisecond counter. Holds, hover
// selection, banners and particle steps all compare times taken from it.
double nowSeconds();
