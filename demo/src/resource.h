/* Resource ids of Lumaxon99.exe. The program's icon is its first (index 0): the shortcuts name it.
 */
#define IDI_LUMAXON99 1
