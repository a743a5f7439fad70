#include "hosted_publication_view.h"

namespace ruroz {

CollectionFilePresentation HostedPublicationView::disclosureFile(const HostedPublicationReview&) { return {}; }

}  // namespace ruroz
