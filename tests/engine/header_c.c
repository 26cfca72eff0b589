/* header_c.c - the engine header compiled as plain C; reports the layout C sees. */
#include "kitezip.h"

#include <stddef.h>

size_t kitezip_c_zip_size(void);
size_t kitezip_c_unzip_size(void);
size_t kitezip_c_zip_user_offset(void);
size_t kitezip_c_unzip_user_offset(void);
int kitezip_c_last_result(void);

size_t kitezip_c_zip_size(void) { return sizeof(kz_zip_cmd); }
size_t kitezip_c_unzip_size(void) { return sizeof(kz_unzip_cmd); }
size_t kitezip_c_zip_user_offset(void) { return offsetof(kz_zip_cmd, user); }
size_t kitezip_c_unzip_user_offset(void) { return offsetof(kz_unzip_cmd, user); }
int kitezip_c_last_result(void) { return KZ_E_INTERNAL; }
