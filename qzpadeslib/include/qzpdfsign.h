/* libqzpdfsign: PAdES signatures for PDF files.
 *
 * Signing runs in two steps around an outside signing step:
 *   qz_pades_create_rev   appends a signature revision with placeholders and a
 *                         visible appearance, and writes the bytes to be signed
 *                         into the file named by qz_pades_get_pdf_tosig;
 *   (the caller writes a detached DER CMS over that file at qz_pades_get_cms)
 *   qz_pades_create_signed writes the CMS into the placeholder of the signed copy.
 * Results: 0 is success, -1 to -11 are errors (qz_pades_decode_error gives the
 * text). One operation at a time per process. */
#ifndef QZPDFSIGN_H
#define QZPDFSIGN_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qz_pades_ctx qz_pades_ctx;

qz_pades_ctx* qz_pades_create_ctx(void);
void qz_pades_destroy_ctx(qz_pades_ctx* ctx);

/* Paths are taken as bytes; texts (signer, reason, location) given in UTF-8 are
 * stored as ISO 8859-1. */
void qz_pades_set_pdf_in(qz_pades_ctx* ctx, const char* path);
void qz_pades_set_pdf_rev(qz_pades_ctx* ctx, const char* path);
void qz_pades_set_pdf_tosig(qz_pades_ctx* ctx, const char* path);
void qz_pades_set_cms(qz_pades_ctx* ctx, const char* path);
void qz_pades_set_signed_file(qz_pades_ctx* ctx, const char* path);
void qz_pades_set_signer(qz_pades_ctx* ctx, const char* text);
void qz_pades_set_reason(qz_pades_ctx* ctx, const char* text);
void qz_pades_set_location(qz_pades_ctx* ctx, const char* text);
void qz_pades_set_image_file(qz_pades_ctx* ctx, const char* path);
void qz_pades_set_page_to_sign(qz_pades_ctx* ctx, int index);
void qz_pades_set_clean_flag(qz_pades_ctx* ctx, int flag);
void qz_pades_set_ann_pos(qz_pades_ctx* ctx, double x, double y);

int qz_pades_create_rev(qz_pades_ctx* ctx);
char* qz_pades_get_pdf_tosig(qz_pades_ctx* ctx, char* buffer, int len);
char* qz_pades_get_cms(qz_pades_ctx* ctx, char* buffer, int len);
int qz_pades_create_signed(qz_pades_ctx* ctx);
char* qz_pades_decode_error(int code, char* buffer, int len);

int qz_pades_get_num_pages(qz_pades_ctx* ctx, int* count);
int qz_pades_get_first_page_size(qz_pades_ctx* ctx, double* top, double* right);

/* 1 when the file may be signed. */
int qz_is_pdf_protected(const char* path);
int qz_is_pdf_sign_locked(const char* path);
/* Counting mode with a null array; -1 when the array is smaller than /Fields. */
int get_sigfields_indexes(const char* path, int* indexes, int capacity);
int qz_split_pdf(const char* pdf, const char* content, const char* cms, int field_index);
/* 0 on success, 1 on failure. */
int qz_clean_pdf(const char* in, const char* out);

#ifdef __cplusplus
}
#endif

#endif
