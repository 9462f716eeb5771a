#pragma once
// The built-in data functions that SQL texts may call by name beside the standard SQL
// functions: mathematical, string and date-time functions such as Year, LeftStr or MakeDate.
// One process-wide registry of 28 read-only entries, filled at engine start-up
// (RegisterDataFuncs) and freed at shut-down (UnregisterDataFuncs); lookups need no lock.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/storage/VuvDataTypes.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlString.h"

enum TVuvDataFuncId : std::uint8_t {
  dfiSin,
  dfiCos,
  dfiAtan,
  dfiAscii,
  dfiPos,
  dfiScan,
  dfiLeftStr,
  dfiRightStr,
  dfiFillStr,
  dfiHexStr,
  dfiYear,
  dfiMonth,
  dfiWeek,
  dfiDayOfWeek,
  dfiWeekDayNo,
  dfiDay,
  dfiHour,
  dfiMinute,
  dfiSecond,
  dfiMillisecond,
  dfiCombineDateTime,
  dfiMakeTime,
  dfiMakeDate,
  dfiMakeTimeStamp,
  dfiTimeStr,
  dfiDateStr,
  dfiDateTimeStr,
  dfiNewGuid,
};
constexpr int kDataFuncCount = dfiNewGuid + 1;

class TVuvDataFunc : public TObject {
 public:
  TVuvDataFunc(TVuvDataFuncId Id, const String& ClassName, const String& Name,
               std::vector<std::int16_t> ParameterColumnTypes, std::int16_t MinParameters,
               std::int16_t ResultColumnType);

  // The first entry whose name equals Name ignoring case and accents; false and nullptr when
  // there is none.
  static bool FindDataFunc(const String& Name, TVuvDataFunc*& DataFunc);

  TVuvDataFuncId Id() const { return FId; }
  const String& Name() const { return FName; }
  const String& ClassName() const { return FClassName; }
  std::int16_t MinParams() const { return FMinParameters; }
  int MaxParams() const { return static_cast<int>(FParameterColumnTypes.size()); }
  std::int16_t ResultColumnType() const { return FResultColumnType; }
  // The column type of a parameter (ParamIndex below MaxParams).
  std::int16_t GetParameterColumnType(int ParamIndex) const;

  // The shared data type of the result for arguments of these types; nullptr when there is
  // none.
  const TVuvDataType* CalcResultType(std::span<const TVuvDataType* const> ParameterTypes) const;
  // Computes the function into Result (a value of ResultType) from the arguments, one per
  // parameter in parameter order, none of them null. Raises EVuvEngine 137 for a date and
  // 140 for a time that does not exist.
  void Calculate(std::span<const TVuvDataValue* const> Parameters,
                 std::span<const TVuvDataType* const> ParameterTypes, TVuvDataValue* Result,
                 const TVuvDataType* ResultType) const;

 private:
  TVuvDataFuncId FId;
  String FClassName;
  String FName;
  std::vector<std::int16_t> FParameterColumnTypes;
  std::int16_t FMinParameters;
  std::int16_t FResultColumnType;
};

// Start-up: fills the registry with the 28 entries (again only after UnregisterDataFuncs).
void RegisterDataFuncs();
// Shut-down: frees the registry.
void UnregisterDataFuncs();
// The registry's entries in the order of registration.
int DataFuncCount();
TVuvDataFunc* DataFuncAt(int Index);
