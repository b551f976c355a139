#pragma once

// Reading the document forms from a text parsed once, so that a caller that
// probes the type and then reads the form does not parse the bytes twice.

#include "reraderavi/documents/documents.hpp"
#include "velnari_commun/json.hpp"

#include <string_view>

namespace reraderavi::forms {

// Exactly one JSON object, only white space around it.
DocumentRead<velnari_commun::json::Object> parse_document(std::string_view bytes);

DocumentRead<DocumentTypeProbe> probe(const velnari_commun::json::Object& root);
DocumentRead<IndependentUserDocument> independent_user_document(const velnari_commun::json::Object& root);
DocumentRead<IndependentUserDoc> independent_user_doc(const velnari_commun::json::Object& root);
DocumentRead<OrgUserFinalDoc> org_user_final_doc(const velnari_commun::json::Object& root);
DocumentRead<AdminDoc> admin_doc(const velnari_commun::json::Object& root);
DocumentRead<FromMessageDoc> from_message_doc(const velnari_commun::json::Object& root);

}  // namespace reraderavi::forms
