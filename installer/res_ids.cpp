#include "installer/res_ids.h"

namespace installer {

// Ids: "_name_start" is 65535; every other name takes the next number from
// 65536 in the order it first appears in XML_MAINWND, then in
// XML_DLG_MESSAGE_BOX; a widget with an id of its own in the layout keeps it.
// A name added to a layout gets its id the same way, and the table stays
// sorted by name.
const SNamedID kNamedIds[kNamedIdCount] = {
    {L"_name_start", 65535},
    {L"btn_cancel", 65556},
    {L"btn_close", 65538},
    {L"btn_close1", 65542},
    {L"btn_close2", 65551},
    {L"btn_install", 65539},
    {L"btn_min", 65537},
    {L"btn_min1", 65541},
    {L"btn_min2", 65550},
    {L"btn_ok", 65555},
    {L"btn_retry", 65549},
    {L"btn_select_dir", 65540},
    {L"btn_start_acc", 65553},
    {L"btn_start_game", 65552},
    {L"btn_stop", 65548},
    {L"edid_install_dir", 100},
    {L"progress_download_install", 65547},
    {L"tab_install_page", 65536},
    {L"text_download_progress", 65546},
    {L"text_msg", 65554},
    {L"text_size_delimiter", 65544},
    {L"text_size_downloaded", 65543},
    {L"text_size_total", 65545},
};

const wchar_t* g_namedIdNames[kNamedIdCount] = {};

namespace {

struct NamedIdNamesInit {
  NamedIdNamesInit() {
    for (int i = 0; i < kNamedIdCount; ++i) g_namedIdNames[i] = kNamedIds[i].strName;
  }
};

const NamedIdNamesInit g_namedIdNamesInit;

}  // namespace

}  // namespace installer
