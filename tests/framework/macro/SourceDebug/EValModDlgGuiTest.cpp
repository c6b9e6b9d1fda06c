#include "EValModDlg.h"
