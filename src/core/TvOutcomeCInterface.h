/* TvOutcomeCInterface.h --
 *
 * One-pointer handles through which plain-function callers hold, fill and
 * test the core library's outcome objects.  Operations return 0 on
 * success and -1 for a NULL or empty handle.
 */

#ifndef TV_OUTCOME_C_INTERFACE_H
#define TV_OUTCOME_C_INTERFACE_H

#ifdef __cplusplus
namespace Talvenor {
class Outcome;
}
extern "C" {
#endif

typedef struct TalvenorOutcome {
    void *_status;  /* the Talvenor::Outcome owned by the handle, or NULL */
} TalvenorOutcome;

int TalvenorOutcomeInit(TalvenorOutcome *handle);
int TalvenorOutcomeFree(TalvenorOutcome *handle);
int TalvenorOutcomeNew(TalvenorOutcome *handle);
int TalvenorOutcomeError(TalvenorOutcome *handle, const char *errmsg, int status);
int TalvenorOutcomeClear(TalvenorOutcome *handle);
int TalvenorOutcomeAddContext(TalvenorOutcome *handle, const char *msg);
/* The held outcome's message and context; NULL for an empty handle. */
const char *TalvenorOutcomeRemark(TalvenorOutcome *handle);
const char *TalvenorOutcomeContext(TalvenorOutcome *handle);
int TalvenorOutcomeCheck(TalvenorOutcome *handle);

#ifdef __cplusplus
}
/* Stores a copy of OUTCOME in the handle, freeing what it held. */
int TvOutcomeToCOutcome(const Talvenor::Outcome *outcome, TalvenorOutcome *handle);
#endif

#endif
