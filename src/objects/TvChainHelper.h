/* TvChainHelper.h --
 *
 * Moving, joining and copying whole chains.  Each procedure returns the
 * target chain c1, or the source chain c2 when c1 is NULL.
 */

#ifndef TV_CHAIN_HELPER_H
#define TV_CHAIN_HELPER_H

#include "TvChain.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores a new copy of FROM in *TO; non-zero stops a copy with failure. */
typedef int (Tv_ChainCopyProc)(void **to, void *from);

Tv_Chain *Tv_ChainJoin(Tv_Chain *c1, Tv_Chain *c2);
Tv_Chain *Tv_ChainConcat(Tv_Chain *c1, Tv_Chain *c2);
Tv_Chain *Tv_ChainInsertChainAfter(Tv_Chain *c1, Tv_Chain *c2, Tv_ChainLink *at);
Tv_Chain *Tv_ChainInsertChainBefore(Tv_Chain *c1, Tv_Chain *c2, Tv_ChainLink *at);
int Tv_ChainCopy(Tv_Chain *c1, Tv_Chain *c2, Tv_ChainCopyProc *copyProc);
int Tv_ChainCharCpyFxn(void **to, void *from);
int Tv_ChainCharCmpFxn(void *a, void *b);

#ifdef __cplusplus
}
#endif

#endif
