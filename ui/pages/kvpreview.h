// The page preview that every page of the document sheet shows: the picture
// of the printed sheet (the layout preview drawing), the caption lines over
// it and the small paper-and-orientation picture at its foot. All positions
// are pixels of the preview control's client area; paper sizes and margins
// are 1/360 inch.
#pragma once

#include <windows.h>

#include "ui/services/kvuisvc.h"

// The preview controls of the pages.
#define KV_PREVIEW_BASIC 2016
#define KV_PREVIEW_PAPER 2214
#define KV_PREVIEW_LAYOUT 2401

struct tagMyRect {
  LONG left, top, right, bottom;
};
struct tagMyPoint {
  LONG x, y;
};

// The geometry of one preview picture. A drawing starts from a zeroed record
// with only the area set.
struct tagPREVIEWINFO {
  tagMyRect rcArea;            // the drawing area (the control's client rectangle)
  tagMyRect rcBase;            // the square the sheet is fitted into
  tagMyPoint ptOrgPPaper;      // printed paper turned to the document orientation
  tagMyPoint ptModPPaper;      // printed paper as the sheet lies for the layout
  tagMyPoint ptOrgLPaper;      // document paper turned to the document orientation
  tagMyRect rcOrgPMargin;      // margins (left, top, right, bottom) of the three sizes
  tagMyRect rcModPMargin;
  tagMyRect rcOrgLMargin;
  tagMyRect rcPPaper;          // the sheet
  tagMyRect rcPosterGrid[4];   // poster columns and rows
  tagMyRect rcPPage;           // printable area of the sheet
  tagMyRect rcPosterPage[4];   // printable poster columns and rows
  tagMyRect rcLPaper[16];      // the cells of the sheet
  tagMyRect rcLPage[16];       // the document page fitted into each cell
};

// ---------------------------------------------------------------------------
// The preview control.

// Redraws the preview control `controlId` of `page` completely: the sheet
// picture composed off screen, then the captions and the orientation
// picture straight into the control.
void NewPreview(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, int controlId);
// The paper picture at the foot of the control and its orientation overlay.
void DrawOrientPreview(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, int controlId);
// The orientation overlay of paper type `paperType`, its lower right corner
// on that of the rectangle (x, y, width, height) of the control.
void DrawPaperBMP(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, int paperType, int controlId, int x,
                  int y, int width, int height);

// ---------------------------------------------------------------------------
// Captions, drawn into the preview control with its own font; each returns 1.

// The top lines: the document paper, and with an output size the ratio and
// the output paper (or the note of the source's paper option). `background`
// 1 draws them on RGB(240, 255, 255).
INT SetPaperTextBmp(HWND control, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, INT background);
// The four bottom lines, lowest first: bidirectional printing, weaving,
// colour adjustment, resolution.
INT SetHSTextBmp(HWND control, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
INT SetQWTextBmp(HWND control, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
INT SetCATextBmp(HWND control, tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
INT SetResTextBmp(HWND control, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, HWND page);

// The texts of the caption lines: the top lines (their number, 1 to 3)
// and bottom line 1 (lowest) to 4.
#define KV_CAPTION_CHARS 260
int KVTopCaptions(const tagKVDEVMODE* devmode, const tagUIInstanceInfo* data, char lines[3][KV_CAPTION_CHARS]);
void KVBottomCaption(int line, const tagKVDEVMODE* devmode, const tagUIInstanceInfo* data, char* text, int size);

// The media/resolution record of the current settings (the custom record,
// or that of the built-in preset the settings name); null when there is
// none.
const tagDATMEDRES* KVCurrentMedRes(const tagUIInstanceInfo* data);
// The short name of a model paper: its name up to the first blank that a
// digit follows ("A4 210 x 297 mm" shows "A4").
void KVShortPaperName(char* name);

// ---------------------------------------------------------------------------
// The layout preview drawing.

// Draws the whole sheet picture into `dc` (posters are handed to
// DrawPosterPrev).
void DrawPaperPrev(HWND page, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, int controlId, tagPREVIEWINFO* info,
                   HDC dc);
// Every rectangle of the picture.
void CalPrevPaperInfo(tagKVDEVMODE* devmode, tagPREVIEWINFO* info, tagUIInstanceInfo* data);
// What the sheet picture and the poster picture start from: the sizes and
// margins of the printed paper (the document's own without a separate
// output paper) and of the document paper, and the base rectangle.
void CalPrevPapers(tagKVDEVMODE* devmode, tagPREVIEWINFO* info, tagUIInstanceInfo* data);
// Size and margins of a paper id: the printed paper as the document lies,
// the printed paper as the layout lays it, the document paper. 1 when the
// paper exists; 0 leaves the record as it was.
INT GetOrgPPaperInfo(tagKVDEVMODE* devmode, INT paperId, tagPREVIEWINFO* info, tagUIInstanceInfo* data);
INT GetModPPaperInfo(tagKVDEVMODE* devmode, INT paperId, tagPREVIEWINFO* info, tagUIInstanceInfo* data);
INT GetOrgLPaperInfo(tagKVDEVMODE* devmode, INT paperId, tagPREVIEWINFO* info, tagUIInstanceInfo* data);
// The margins the preview shows for a paper's margin set.
void CalMarginRect(const tagKVDEVMODE* devmode, const tagMyRect* in, tagMyRect* out, WORD paperType,
                   const tagUIInstanceInfo* data);
void CalBaseRect(tagPREVIEWINFO* info);
void CalPPaperRect(tagPREVIEWINFO* info);
void CalPPageRect(tagPREVIEWINFO* info);
void CalLPaperRect(const tagKVDEVMODE* devmode, tagPREVIEWINFO* info);
void CalLPageRect(const tagKVDEVMODE* devmode, tagPREVIEWINFO* info);
// The number of cells of the layout (1, 2 or 4).
INT KVPreviewCells(const tagKVDEVMODE* devmode);
// The sample image of each cell; 1.
INT CalcBitmapID(const tagKVDEVMODE* devmode, INT ids[4], tagUIInstanceInfo* data);
// The ratio in percent at which the document fits the output paper (1 at
// least).
INT CalZoomFitPage(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
void DrawImageBitMap(HDC dc, tagKVDEVMODE* devmode, tagPREVIEWINFO* info, tagUIInstanceInfo* data);
void DrawPPaperRect(HDC dc, const tagKVDEVMODE* devmode, const tagMyRect* sheet);
void DrawPPaperRectSub(HDC dc, const tagMyRect* sheet, INT corner, const tagKVDEVMODE* devmode);
void DrawPPageRect(HDC dc, const tagMyRect* page);
void DrawLPaperRect(HDC dc, const tagKVDEVMODE* devmode, const tagMyRect* cells);
void DrawLPageRect(HDC dc, const tagKVDEVMODE* devmode, const tagMyRect* cells, const tagMyRect* pages);

// The poster picture and the watermark of the preview (the Layout page's).
tagPREVIEWINFO* DrawPosterPrev(HWND page, HDC dc, tagKVDEVMODE* devmode, tagUIInstanceInfo* data,
                               tagPREVIEWINFO* info, const tagMyRect* area, int controlId);
void InitWaterBitmap(HWND page, tagKVDEVMODE* devmode, tagMyRect* pages, tagUIInstanceInfo* data);
void DrawWaterBitmap(HWND page, HDC dc, tagKVDEVMODE* devmode, tagPREVIEWINFO* info, tagUIInstanceInfo* data);
INT UnLoadWaterBitmap(tagKVDEVMODE* devmode, tagUIInstanceInfo* data);
