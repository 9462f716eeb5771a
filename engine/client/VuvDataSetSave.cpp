// Saving a dataset's records into a file of another format, through a batch move.

#include "engine/client/VuvBatchMove.h"
#include "engine/client/VuvDataSet.h"

namespace client {

std::int32_t TVuvDataSet::SaveToFile(const String& FileName, TVuvTableFormat Format) {
  TVuvBatchMove move(nullptr);
  move.SetVuvDataSet(this);
  move.SetFileName(FileName);
  move.SetFileType(Format);
  move.SetDirection(bmdExport);
  move.SetMode(tbmCopy);
  // A text file needs a separator (the batch move has none by default): values are quoted
  // and separated as the text tables read them back.
  if (Format == tffSDF) {
    move.SetSeparator(';');
    move.SetQuote('"');
  }
  move.OnProgress = OnProgress;
  move.Execute();
  return move.MovedCount();
}

}  // namespace client
