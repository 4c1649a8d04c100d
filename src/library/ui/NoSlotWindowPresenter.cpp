#include "library/ui/NoSlotWindowPresenter.h"

namespace kel::library {

void NoSlotWindowPresenter::open(int /*slot*/) {}

void NoSlotWindowPresenter::present(int /*slot*/) {}

}  // namespace kel::library
